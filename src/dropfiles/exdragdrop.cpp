#include "dropfiles/exdragdrop.h"

#include "pictures/filename.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>

#include <algorithm>

namespace vindrel {

namespace {

// Dropped paths have always been read into a buffer of 2048 UTF-16 units,
// one of them the terminator.
constexpr qsizetype kMaxDroppedPath = 2047;

bool carriesLocalFiles(const QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) {
        return url.isLocalFile() && !url.path().isEmpty();
    });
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

TExDragDrop::TExDragDrop(QObject *owner)
    : QObject(owner)
{
}

TExDragDrop::~TExDragDrop()
{
    detach();
}

const QStringList &TExDragDrop::Items() const
{
    return FItems;
}

int TExDragDrop::ItemsCount() const
{
    return FItemsCount;
}

QWidget *TExDragDrop::Control() const
{
    return FControl;
}

void TExDragDrop::setControl(QWidget *control)
{
    if (control == FControl)
        return;
    detach();
    if (control)
        attach(control);
}

void TExDragDrop::setOnDropped(DroppedEvent handler)
{
    FOnDropped = std::move(handler);
}

void TExDragDrop::attach(QWidget *control)
{
    FControl = control;
    // A scroll area (the photo list) gets its drops at its viewport; the
    // area itself still gets those over its frame and scroll bars.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(control))
        FViewport = area->viewport();

    // Both states are read before either is changed, so that detaching can
    // put back exactly what was there.
    FControlAcceptedDrops = control->acceptDrops();
    FViewportAcceptedDrops = FViewport && FViewport->acceptDrops();

    control->setAcceptDrops(true);
    control->installEventFilter(this);
    if (FViewport) {
        FViewport->setAcceptDrops(true);
        FViewport->installEventFilter(this);
    }
    FControlDestroyed = connect(control, &QObject::destroyed, this, &TExDragDrop::forgetControl);
}

void TExDragDrop::detach()
{
    disconnect(FControlDestroyed);
    // The viewport goes last so its own remembered state is what stays.
    if (FControl) {
        FControl->removeEventFilter(this);
        FControl->setAcceptDrops(FControlAcceptedDrops);
    }
    if (FViewport) {
        FViewport->removeEventFilter(this);
        FViewport->setAcceptDrops(FViewportAcceptedDrops);
    }
    FControl = nullptr;
    FViewport = nullptr;
}

void TExDragDrop::forgetControl()
{
    // The control is being destroyed: it must not be touched any more. Its
    // viewport normally went with it; should it survive, it is restored.
    FControl = nullptr;
    detach();
}

bool TExDragDrop::isWatched(const QObject *object) const
{
    return object && (object == FControl || object == FViewport);
}

bool TExDragDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (!isWatched(watched))
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent is a QDragMoveEvent.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!carriesLocalFiles(drag) || !chooseCopyAction(drag))
            return false;
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!carriesLocalFiles(drop) || !chooseCopyAction(drop))
            return false;
        drop->accept();
        deliver(droppedPaths(drop->mimeData()->urls()));
        return true;
    }
    default:
        // Painting, mouse, keys and the rest belong to the control.
        return false;
    }
}

void TExDragDrop::deliver(const QStringList &paths)
{
    FItems = paths;
    FItemsCount = int(FItems.size());
    const int count = FItemsCount;

    // The handler may replace itself, detach or even delete this component;
    // it runs from a copy and the signal only goes out if we are still here.
    const QPointer<TExDragDrop> alive(this);
    if (const DroppedEvent handler = FOnDropped)
        handler(this, count);
    if (alive)
        Q_EMIT dropped(count);
}

} // namespace vindrel
