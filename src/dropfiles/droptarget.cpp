#include "dropfiles/droptarget.h"

#include "base/filename.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>

namespace vindrel {

namespace {

// Dropped paths have always been read into a buffer of 2048 UTF-16 units,
// one of them the terminator.
constexpr qsizetype kMaxDroppedPath = 2047;

// Whether the drag offers a list of URLs, told by its formats alone. A drag
// from another program hands its data over only when asked, anew at every
// asking, and a list of 20,000 files is megabytes: reading it at every move
// of the pointer delayed each answer to the source by up to 400 ms, and a
// source that has no answer yet when the button is let go refuses its own
// drop. So moves are answered from the formats, and the list is read once,
// when it is dropped.
bool offersUrls(const QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    return data && data->hasUrls();
}

// The paths are only read, never taken over, so the source is asked for a
// copy (or a link): accepting a proposed move would let it delete the files.
bool chooseCopyAction(QDropEvent *event)
{
    const Qt::DropActions possible = event->possibleActions();
    if (possible & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (possible & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    return true;
}

// The URL's path as the file name's own bytes, made text without loss; a
// name that is not UTF-8 keeps its bytes (QUrl::toLocalFile would turn them
// into U+FFFD and name a file that does not exist). A host other than this
// one becomes a "//host" prefix, as toLocalFile gives it.
QString localPathOf(const QUrl &url)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    QString path = decodeFileName(bytes);
    const QString host = url.host();
    if (!path.isEmpty() && !host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
        path = QStringLiteral("//") + host + path;
    return path;
}

} // namespace

QStringList droppedPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    paths.reserve(urls.size());
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        QString path = QDir::toNativeSeparators(localPathOf(url));
        if (path.isEmpty())
            continue;
        path.truncate(kMaxDroppedPath);
        paths.append(path);
    }
    return paths;
}

DropTarget::DropTarget(QObject *owner) : QObject(owner) { }

DropTarget::~DropTarget()
{
    detach();
}

QWidget *DropTarget::control() const
{
    return mControl;
}

void DropTarget::setControl(QWidget *control)
{
    if (control == mControl)
        return;
    detach();
    if (control)
        attach(control);
}

void DropTarget::attach(QWidget *control)
{
    mControl = control;
    // A scroll area (the photo list) gets its drops at its viewport; the
    // area itself still gets those over its frame and scroll bars.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(control))
        mViewport = area->viewport();

    // Both states are read before either is changed, so that detaching can
    // put back exactly what was there.
    mControlAcceptedDrops = control->acceptDrops();
    mViewportAcceptedDrops = mViewport && mViewport->acceptDrops();

    control->setAcceptDrops(true);
    control->installEventFilter(this);
    if (mViewport) {
        mViewport->setAcceptDrops(true);
        mViewport->installEventFilter(this);
    }
    mControlDestroyed = connect(control, &QObject::destroyed, this, &DropTarget::forgetControl);
}

void DropTarget::detach()
{
    disconnect(mControlDestroyed);
    // The viewport goes last so its own remembered state is what stays.
    if (mControl) {
        mControl->removeEventFilter(this);
        mControl->setAcceptDrops(mControlAcceptedDrops);
    }
    if (mViewport) {
        mViewport->removeEventFilter(this);
        mViewport->setAcceptDrops(mViewportAcceptedDrops);
    }
    mControl = nullptr;
    mViewport = nullptr;
}

void DropTarget::forgetControl()
{
    // The control is being destroyed: it must not be touched any more. Its
    // viewport normally went with it; should it survive, it is restored.
    mControl = nullptr;
    detach();
}

bool DropTarget::isWatched(const QObject *object) const
{
    return object && (object == mControl || object == mViewport);
}

bool DropTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (!isWatched(watched))
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent is a QDragMoveEvent.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!offersUrls(drag) || !chooseCopyAction(drag))
            return false;
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!offersUrls(drop))
            return false;
        // The one read of the dropped list. Links that are no local files
        // (web addresses) are no drop of files: refused, the source is told.
        const QStringList paths = droppedPaths(drop->mimeData()->urls());
        if (paths.isEmpty() || !chooseCopyAction(drop))
            return false;
        drop->accept();
        Q_EMIT dropped(paths);
        return true;
    }
    default:
        // Painting, mouse, keys and the rest belong to the control.
        return false;
    }
}

} // namespace vindrel
