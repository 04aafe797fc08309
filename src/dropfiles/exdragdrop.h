#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace vindrel {

// Makes any widget a target for files dragged from the desktop: the component
// watches the widget's drag-and-drop events, collects the dropped paths and
// raises OnDropped once per drop. It is non-visual and changes nothing else of
// the widget, so painting, clicks and keys behave as without it.
class TExDragDrop : public QObject {
    Q_OBJECT

public:
    using DroppedEvent = std::function<void(TExDragDrop *sender, int itemsCount)>;

    explicit TExDragDrop(QObject *owner = nullptr);
    ~TExDragDrop() override;

    // Paths of the last drop, in drop order.
    const QStringList &Items() const;
    // Number of paths in the last drop; 0 until something is dropped.
    int ItemsCount() const;

    QWidget *Control() const;
    // Attaches to control: remembers its acceptDrops state (and its viewport's,
    // for a scroll area), turns drops on and starts watching it. The same
    // control again does nothing; another control detaches from the first;
    // nullptr detaches, which restores acceptDrops exactly.
    void setControl(QWidget *control);

    // Called once per drop with (this, ItemsCount()).
    void setOnDropped(DroppedEvent handler);

Q_SIGNALS:
    // Emitted right after OnDropped, for Qt-style connections.
    void dropped(int itemsCount);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach(QWidget *control);
    void detach();
    void forgetControl();
    bool isWatched(const QObject *object) const;
    void deliver(const QStringList &paths);

    QStringList FItems;
    DroppedEvent FOnDropped;
    // Guarded pointers: a widget may be deleted while attached.
    QPointer<QWidget> FControl;
    // The viewport of a scroll area (such as a list), where its drops arrive.
    QPointer<QWidget> FViewport;
    bool FControlAcceptedDrops = false;
    bool FViewportAcceptedDrops = false;
    QMetaObject::Connection FControlDestroyed;
    int FItemsCount = 0;
};

// The local paths of a drop's URLs, in order; URLs that are not local files
// are skipped. A name's bytes are kept even when they are not UTF-8 (see
// decodeFileName). Each path is cut to its first 2047 UTF-16 code units, the
// longest path the list has ever taken from a drop.
QStringList droppedPaths(const QList<QUrl> &urls);

} // namespace vindrel
