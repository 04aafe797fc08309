#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace vindrel {

// Makes any widget a target for files dragged from the desktop: it watches
// the widget's drag-and-drop events and emits dropped once per drop with the
// dropped paths. It is non-visual and changes nothing else of the widget, so
// painting, clicks and keys behave as without it.
class DropTarget : public QObject {
    Q_OBJECT

public:
    explicit DropTarget(QObject *owner = nullptr);
    ~DropTarget() override;

    QWidget *control() const;
    // Attaches to control: remembers its acceptDrops state (and its viewport's,
    // for a scroll area), turns drops on and starts watching it. The same
    // control again does nothing; another control detaches from the first;
    // nullptr detaches, which restores acceptDrops exactly.
    void setControl(QWidget *control);

Q_SIGNALS:
    // Once per drop: the local paths, in drop order. A receiver may detach
    // or even delete the target.
    void dropped(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach(QWidget *control);
    void detach();
    void forgetControl();
    bool isWatched(const QObject *object) const;

    // Guarded pointers: a widget may be deleted while attached.
    QPointer<QWidget> mControl;
    // The viewport of a scroll area (such as a list), where its drops arrive.
    QPointer<QWidget> mViewport;
    bool mControlAcceptedDrops = false;
    bool mViewportAcceptedDrops = false;
    QMetaObject::Connection mControlDestroyed;
};

// The local paths of a drop's URLs, in order; URLs that are not local files
// are skipped. A name's bytes are kept even when they are not UTF-8 (see
// decodeFileName). Each path is cut to its first 2047 UTF-16 code units, the
// longest path the list has ever taken from a drop.
QStringList droppedPaths(const QList<QUrl> &urls);

} // namespace vindrel
