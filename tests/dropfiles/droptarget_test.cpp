/*
 * Tests DropTarget, which attaches to a widget, takes file drags over it and signals the local
 * paths through dropped(), and droppedPaths, which turns URLs into those paths. Drags are played
 * by sending enter, move and drop events straight to a widget, and a DropLog records what is
 * signalled. Attaching turns acceptDrops on for the widget and, for a list, its viewport;
 * detaching must put both flags back as they were. Much of the rest is about lifetime: the
 * control, the component or a receiver may go away or change the attachment at awkward moments.
 */
#include "base/filename.h"
#include "dropfiles/droptarget.h"

#include "support/fixtures.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using vindrel::droppedPaths;
using vindrel::DropTarget;
using vindrel::test::corpus;
using vindrel::test::SandBox;

namespace {

// Offers moving as well as copying by default, so the tests run under a choice in which a wrong
// answer could cost the user the originals.
constexpr Qt::DropActions kShellActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// Expected paths go through this because dropped paths come with the platform's own separators.
// Where the separator is a slash the text stays as it is.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QStringList nativeAll(const QStringList &paths)
{
    QStringList result;
    for (const QString &p : paths)
        result << native(p);
    return result;
}

QList<QUrl> fileUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    return urls;
}

std::unique_ptr<QMimeData> urlData(const QList<QUrl> &urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// A path far longer than any buffer, made of Cyrillic folder names so that
// code units and bytes differ.
QString veryLongPath(qsizetype atLeast)
{
    // Each folder name carries the length reached so far, which makes the names differ: the path
    // starts /Фотографии_1/Фотографии_14/ because the first name brings it to 14 characters. The
    // file name is added after atLeast is reached, so the result is always longer than asked.
    QString path = QStringLiteral("/");
    while (path.size() < atLeast)
        path += QStringLiteral("Фотографии_%1/").arg(path.size());
    return path + QStringLiteral("снимок.jpg");
}

// The defaults describe a drag that was refused at every step.
struct DragOutcome {
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// Plays a drag from outside the program over target: enter, move, drop at
// its centre. The drop is sent even when the move was refused, which a real
// drag would not do, so that refusing it is tested too.
DragOutcome dragAndDrop(QWidget *target, const QMimeData &data, Qt::DropActions actions = kShellActions)
{
    // sendEvent returns only after the event has been handled, so data has to live no longer than
    // this call. Each answer is read from the event itself, as a drag source would learn it.
    const QPoint at = target->rect().center();
    DragOutcome outcome;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    outcome.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    outcome.moveAccepted = move.isAccepted();
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    outcome.dropAccepted = drop.isAccepted();
    outcome.dropAction = drop.dropAction();
    return outcome;
}

DragOutcome dropFiles(QWidget *target, const QStringList &paths)
{
    // The temporary QMimeData lives until the end of this full expression, which covers all three
    // events.
    return dragAndDrop(target, *urlData(fileUrls(paths)));
}

// Records every dropped() signal of one target.
struct DropLog {
    // Keeps the address of the watched target, so a test can tell which component a call came
    // from.
    struct Call {
        const QObject *sender;
        QStringList paths;
    };
    std::vector<Call> calls;

    // The target is the connection's context, so the connection ends with it. The lambda holds the
    // log's address, so the log must not move, or die while the target can still signal. Watching
    // a target twice would record every drop twice.
    void watch(DropTarget &target)
    {
        QObject::connect(&target, &DropTarget::dropped, &target, [this, &target](const QStringList &paths) {
            calls.push_back({&target, paths});
        });
    }
    void clear() { calls.clear(); }
};

// The photo list as the window has it, with the component attached.
class DropOnList : public ::testing::Test {
protected:
    // The log is connected first, so in these tests it hears a drop before any receiver added
    // later. The three photos are deliberately not in alphabetical order, so a component that
    // sorted them would be caught.
    void SetUp() override
    {
        list.addItems({QStringLiteral("первый"), QStringLiteral("второй"), QStringLiteral("третий")});
        list.resize(240, 160);
        log.watch(target);
        target.setControl(&list);
        photos = {corpus("photos/ocelot.jpg"), corpus("png-suite/basn6a08.png"),
                  corpus("photos/african_elephants.jpg")};
    }

    // Declared before the component so that it outlives it.
    QListWidget list;
    DropTarget target;
    DropLog log;
    SandBox box;
    QStringList photos;
};

} // namespace

TEST(DroppedPaths, TurnsLocalUrlsIntoPathsInOrderAndCutsLongOnes)
{
    // The limit is 2047 UTF-16 units, not bytes; Cyrillic letters take two bytes each in UTF-8, so
    // a limit counted in bytes would cut elsewhere. exact and oneOver differ by one unit and must
    // give the same result.
    const QString longPath = veryLongPath(3000);
    const QString exact = longPath.left(2047);
    const QString oneOver = longPath.left(2048);
    // A skipped URL leaves no empty entry behind, and the order of the others is kept. In the
    // escaped row %23 and %25 stand for # and %, which must end up in the name and not be read as
    // URL syntax. The rows that are not UTF-8 build their expected text with decodeFileName,
    // because such bytes have no ordinary spelling as a QString.
    const struct {
        const char *name;
        QList<QUrl> urls;
        QStringList expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"order kept", fileUrls({"/b/2.jpg", "/a/1.jpg", "/c/3.png"}), nativeAll({"/b/2.jpg", "/a/1.jpg", "/c/3.png"})},
        {"web links skipped",
         {QUrl("https://example.org/a.jpg"), QUrl::fromLocalFile("/p/x.jpg"), QUrl("ftp://h/y.jpg"),
          QUrl::fromLocalFile("/p/y.jpg")},
         nativeAll({"/p/x.jpg", "/p/y.jpg"})},
        {"only web links", {QUrl("http://example.org/a.jpg")}, {}},
        {"empty local url skipped", {QUrl("file:"), QUrl::fromLocalFile("/p/z.bmp")}, nativeAll({"/p/z.bmp"})},
        {"escaped characters decoded",
         {QUrl("file:///tmp/a%20b%20%231%20100%25.jpg")},
         nativeAll({"/tmp/a b #1 100%.jpg"})},
        {"UTF-8 name decoded", {QUrl("file:///tmp/%D1%84%D0%BE%D1%82%D0%BE.jpg")}, nativeAll({"/tmp/фото.jpg"})},
        // "Фото" in CP1251 and in CP866: not UTF-8, so the bytes are kept.
        {"CP1251 bytes kept",
         {QUrl("file:///tmp/%D4%EE%F2%EE.jpg")},
         {vindrel::decodeFileName("/tmp/\xD4\xEE\xF2\xEE.jpg")}},
        {"CP866 bytes kept",
         {QUrl::fromEncoded("file:///tmp/%94%AE%E2%AE/1.jpg")},
         {vindrel::decodeFileName("/tmp/\x94\xAE\xE2\xAE/1.jpg")}},
        {"localhost dropped", {QUrl("file://localhost/p/q.jpg")}, nativeAll({"/p/q.jpg"})},
        {"2047 units kept", fileUrls({exact}), {native(exact)}},
        {"2048 units cut", fileUrls({oneOver}), {native(exact)}},
        {"long path cut, next one whole",
         fileUrls({longPath, "/p/after.jpg"}),
         {native(exact), native("/p/after.jpg")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList paths = droppedPaths(c.urls);
        EXPECT_EQ(paths, c.expected);
        // Checked apart from the comparison, so the limit holds for every row, also where the
        // expected list is wrong.
        for (const QString &p : paths)
            EXPECT_LE(p.size(), 2047);
    }
}

TEST(DropTarget, StartsDetached)
{
    DropTarget target;
    EXPECT_EQ(target.control(), nullptr);
}

TEST_F(DropOnList, ThreeFilesAreSignalledOnceWithPathsInDropOrder)
{
    // Drops reach a list at its viewport; those over the frame reach the list itself.
    QWidget *const targets[] = {list.viewport(), &list};
    for (QWidget *widget : targets) {
        SCOPED_TRACE(widget == &list ? "list" : "viewport");
        // Without this the second widget would see the call recorded for the first, and the count
        // below would be 2.
        log.clear();
        const DragOutcome outcome = dropFiles(widget, photos);
        EXPECT_TRUE(outcome.enterAccepted);
        EXPECT_TRUE(outcome.moveAccepted);
        EXPECT_TRUE(outcome.dropAccepted);

        // Has to stop the test on failure, since the next lines index the first call. One drop of
        // three files is one signal with three paths, not three signals.
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0].sender, &target);
        EXPECT_EQ(log.calls[0].paths, nativeAll(photos));
    }
    // The list's own entries are the window's business, not the component's.
    EXPECT_EQ(list.count(), 3);
}

TEST_F(DropOnList, EveryKindOfLocalPathArrivesAsDropped)
{
    const QString folder = box.mkdir(QStringLiteral("Папка с фото"));
    const QString text = box.write(QStringLiteral("readme.txt"), "not a photo");
    QFile::copy(corpus("photos/ocelot.jpg"), box.file(QStringLiteral("снимок #1 100%.jpg")));
    const QString odd = box.file(QStringLiteral("снимок #1 100%.jpg"));
    // No such file exists on disk, and its path still arrives, merely cut: paths are handed on
    // without a check that they can be opened. Folders and text files pass in the same way, so
    // sorting them out is left to the receiver.
    const QString longPath = veryLongPath(2600);

    const struct {
        const char *name;
        QList<QUrl> urls;
        QStringList expected;
    } cases[] = {
        {"folder", fileUrls({folder}), {native(folder)}},
        {"text file", fileUrls({text}), {native(text)}},
        {"folder between photos", fileUrls({photos[0], folder, photos[1]}), nativeAll({photos[0], folder, photos[1]})},
        {"unusual name", fileUrls({odd}), {native(odd)}},
        {"long path cut to 2047", fileUrls({longPath, photos[2]}), {native(longPath.left(2047)), native(photos[2])}},
        {"web links among files",
         {QUrl("https://example.org/x.jpg"), QUrl::fromLocalFile(photos[1])},
         {native(photos[1])}},
        {"one file", fileUrls({photos[0]}), {native(photos[0])}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_TRUE(dragAndDrop(list.viewport(), *urlData(c.urls)).dropAccepted);
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0].paths, c.expected);
    }
}

TEST_F(DropOnList, DragsWithoutLocalFilesAreRefusedAndRaiseNothing)
{
    // An accepted drop comes first, so paths wrongly kept from it would show up as a signal in one
    // of the refused drags.
    dropFiles(list.viewport(), {photos[0]});
    log.clear();

    auto text = std::make_unique<QMimeData>();
    text->setText(photos[1]);
    auto html = std::make_unique<QMimeData>();
    html->setHtml(QStringLiteral("<img src=\"a.jpg\">"));
    // Enter and move are judged by the offered formats alone, so any URL list is let in, even an
    // empty one or one of web links. Only the drop looks at the URLs, finds no local path and
    // refuses. Plain text is refused from the start, even when it spells the path of a real photo.
    const struct {
        const char *name;
        std::unique_ptr<QMimeData> data;
        bool offersUrls; // a list of links: the moves over the list are taken, the drop is not
    } cases[] = {
        {"web links", urlData({QUrl("https://example.org/a.jpg"), QUrl("ftp://h/b.png")}), true},
        {"empty url list", urlData({}), true},
        {"empty local url", urlData({QUrl("file:")}), true},
        {"plain text holding a path", std::move(text), false},
        {"html", std::move(html), false},
        {"no data at all", std::make_unique<QMimeData>(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *const targets[] = {list.viewport(), &list};
        for (QWidget *widget : targets) {
            const DragOutcome outcome = dragAndDrop(widget, *c.data);
            EXPECT_EQ(outcome.enterAccepted, c.offersUrls);
            EXPECT_EQ(outcome.moveAccepted, c.offersUrls);
            EXPECT_FALSE(outcome.dropAccepted);
        }
        EXPECT_TRUE(log.calls.empty());
    }
}

namespace {

// A drag's data as another program offers it: the formats are known at
// once, the data itself is handed over (and counted) only when asked for.
class CountedData : public QMimeData {
public:
    // Mutable because retrieveData, where it is counted, is const.
    mutable int reads = 0;

protected:
    // QMimeData goes through this function when the content is asked for, but not when only the
    // formats are, so reads counts real transfers.
    QVariant retrieveData(const QString &type, QMetaType preferred) const override
    {
        ++reads;
        return QMimeData::retrieveData(type, preferred);
    }
};

} // namespace

TEST_F(DropOnList, MovesOverTheListNeverReadTheDraggedListAndTheDropReadsItOnce)
{
    // Names run from IMG_00000.jpg to IMG_19999.jpg. Fetching a list of this size on every mouse
    // move would make the drag crawl.
    QStringList many;
    for (int i = 0; i < 20000; ++i)
        many << QStringLiteral("/photos/2024/Карелия/IMG_%1.jpg").arg(i, 5, 10, QChar(u'0'));
    CountedData data;
    data.setUrls(fileUrls(many));
    QWidget *viewport = list.viewport();
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, kShellActions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The offsets make each move differ in position from the one before: (0,0), (1,1), (2,2) and
    // so on.
    for (int i = 0; i < 50; ++i) {
        QDragMoveEvent move(at + QPoint(i % 7, i % 5), kShellActions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        EXPECT_TRUE(move.isAccepted());
    }
    EXPECT_EQ(data.reads, 0);

    QDropEvent drop(QPointF(at), kShellActions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // A single read must serve both the decision to accept and the paths that are signalled.
    EXPECT_EQ(data.reads, 1);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].paths, nativeAll(many));
}

TEST_F(DropOnList, AsksTheSourceForACopySoDraggedFilesAreNeverMoved)
{
    // Copy is preferred, then link, as both leave the originals in place. A source that offers
    // only a move is refused at enter, because accepting could make it delete its files.
    const struct {
        const char *name;
        Qt::DropActions offered;
        bool accepted;
        Qt::DropAction action;
    } cases[] = {
        {"copy, move or link", kShellActions, true, Qt::CopyAction},
        {"copy or move", Qt::CopyAction | Qt::MoveAction, true, Qt::CopyAction},
        {"link or move", Qt::LinkAction | Qt::MoveAction, true, Qt::LinkAction},
        {"copy only", Qt::CopyAction, true, Qt::CopyAction},
        {"move only", Qt::MoveAction, false, Qt::IgnoreAction},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const DragOutcome outcome = dragAndDrop(list.viewport(), *urlData(fileUrls(photos)), c.offered);
        EXPECT_EQ(outcome.enterAccepted, c.accepted);
        EXPECT_EQ(outcome.dropAccepted, c.accepted);
        // The action is compared only for accepted drops; the IgnoreAction in the last row is not
        // tested.
        if (c.accepted) {
            EXPECT_EQ(outcome.dropAction, c.action);
        }
        EXPECT_EQ(log.calls.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(DropOnList, DisabledListReceivesNoDrops)
{
    // Disabling the list disables its viewport too, which is the widget the drop is sent to.
    list.setEnabled(false);
    const DragOutcome outcome = dropFiles(list.viewport(), photos);
    EXPECT_FALSE(outcome.dropAccepted);
    EXPECT_TRUE(log.calls.empty());

    // Enabled again (the end of a batch run), it takes drops as before.
    list.setEnabled(true);
    dropFiles(list.viewport(), photos);
    EXPECT_EQ(log.calls.size(), 1u);
}

TEST(DropTarget, DetachingRestoresAcceptDropsExactlyAndStopsDelivery)
{
    // The three ways a component can let go of its control; each must restore the flags and stop
    // the signals.
    enum class Detach { SetNone, AnotherControl, DestroyComponent };
    const struct {
        const char *name;
        Detach how;
    } ways[] = {
        {"Control := none", Detach::SetNone},
        {"Control := another", Detach::AnotherControl},
        {"component destroyed", Detach::DestroyComponent},
    };
    // The list and its viewport have separate flags, so all four combinations are tried. With
    // three ways to detach that makes 12 runs, and a component that remembered one flag for both
    // would fail in the mixed ones.
    const struct {
        bool list, viewport;
    } states[] = {{false, false}, {true, true}, {true, false}, {false, true}};

    const QStringList paths = {corpus("photos/human.jpg")};
    for (const auto &way : ways) {
        for (const auto &state : states) {
            SCOPED_TRACE(::testing::Message()
                         << way.name << ", list " << state.list << ", viewport " << state.viewport);
            QListWidget list;
            list.setAcceptDrops(state.list);
            list.viewport()->setAcceptDrops(state.viewport);
            QWidget other;
            DropLog log;
            // Held by pointer so that one of the ways can destroy it in the middle of the test. It
            // is declared last, so in the other two it still goes before the widgets and the log.
            auto target = std::make_unique<DropTarget>();
            log.watch(*target);

            target->setControl(&list);
            EXPECT_EQ(target->control(), &list);
            EXPECT_TRUE(list.acceptDrops());
            EXPECT_TRUE(list.viewport()->acceptDrops());

            switch (way.how) {
            case Detach::SetNone: target->setControl(nullptr); break;
            case Detach::AnotherControl: target->setControl(&other); break;
            case Detach::DestroyComponent: target.reset(); break;
            }
            EXPECT_EQ(list.acceptDrops(), state.list);
            EXPECT_EQ(list.viewport()->acceptDrops(), state.viewport);
            // Empty after DestroyComponent, when there is no component left to ask.
            if (target) {
                EXPECT_NE(target->control(), &list);
            }

            // In some states the flags are on again here, so the drag may still reach the list.
            // What counts is that the component no longer signals it.
            dropFiles(list.viewport(), paths);
            dropFiles(&list, paths);
            EXPECT_TRUE(log.calls.empty());
        }
    }
}

TEST(DropTarget, PlainWidgetIsRestoredToEitherState)
{
    for (const bool initial : {false, true}) {
        SCOPED_TRACE(initial);
        QWidget plain;
        plain.setAcceptDrops(initial);
        DropTarget target;
        DropLog log;
        log.watch(target);
        target.setControl(&plain);
        EXPECT_TRUE(plain.acceptDrops());
        dropFiles(&plain, {corpus("photos/human.jpg")});
        EXPECT_EQ(log.calls.size(), 1u);

        target.setControl(nullptr);
        EXPECT_EQ(plain.acceptDrops(), initial);
        EXPECT_EQ(target.control(), nullptr);
        // The log is not cleared, so a count still at 1 shows that this second drop was not
        // delivered.
        dropFiles(&plain, {corpus("photos/human.jpg")});
        EXPECT_EQ(log.calls.size(), 1u);
    }
}

TEST_F(DropOnList, SettingTheSameControlAgainKeepsTheRememberedState)
{
    // Both flags start off, so a state wrongly remembered as on would be visible after detaching.
    // Attaching to this list also detaches the fixture's own.
    QListWidget closed;
    closed.setAcceptDrops(false);
    closed.viewport()->setAcceptDrops(false);
    target.setControl(&closed);
    // Drops are on now; a second attach must not remember "on" as the original.
    target.setControl(&closed);
    EXPECT_EQ(target.control(), &closed);
    dropFiles(closed.viewport(), {photos[0]});
    EXPECT_EQ(log.calls.size(), 1u) << "the same control twice must deliver each drop once";

    target.setControl(nullptr);
    EXPECT_FALSE(closed.acceptDrops());
    EXPECT_FALSE(closed.viewport()->acceptDrops());
}

TEST_F(DropOnList, ReattachingMovesDeliveryToTheNewControl)
{
    QListWidget second;
    second.setAcceptDrops(false);
    target.setControl(&second);
    EXPECT_EQ(target.control(), &second);
    // Off is the state the fixture's list had before SetUp attached the component.
    EXPECT_FALSE(list.acceptDrops());
    EXPECT_FALSE(list.viewport()->acceptDrops());

    dropFiles(list.viewport(), photos);
    EXPECT_TRUE(log.calls.empty());
    dropFiles(second.viewport(), {photos[1], photos[0]});
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].paths, nativeAll({photos[1], photos[0]}));

    // And back again: the first list is a target once more, the second is restored.
    target.setControl(&list);
    EXPECT_FALSE(second.acceptDrops());
    dropFiles(second.viewport(), photos);
    dropFiles(list.viewport(), photos);
    // Two in total: the drop on second before the switch and the one on list after it. The drop
    // sent to second after the switch added nothing.
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[1].paths.size(), 3);
}

TEST(DropTarget, DestroyedControlLeavesNoDanglingPointer)
{
    DropTarget target;
    DropLog log;
    log.watch(target);
    // On the heap so that it can be destroyed while the component is still attached to it.
    auto *list = new QListWidget;
    target.setControl(list);
    delete list;
    // The component must notice the deletion by itself, since nobody called setControl.
    EXPECT_EQ(target.control(), nullptr);

    // Detaching from nothing and attaching anew both work afterwards.
    target.setControl(nullptr);
    QListWidget next;
    target.setControl(&next);
    EXPECT_EQ(target.control(), &next);
    dropFiles(next.viewport(), {corpus("photos/ocelot.jpg")});
    EXPECT_EQ(log.calls.size(), 1u);
}

TEST(DropTarget, ComponentOwnedByItsControlGoesWithIt)
{
    // The component as a child of the very list it watches: destroying the
    // list destroys the component while the list is half gone.
    QPointer<DropTarget> target;
    {
        QListWidget list;
        // Allocated with new and never deleted here: the list, as its parent, deletes it.
        target = new DropTarget(&list);
        target->setControl(&list);
        DropLog log;
        log.watch(*target);
        dropFiles(list.viewport(), {corpus("photos/ocelot.jpg")});
        EXPECT_EQ(log.calls.size(), 1u);
    }
    // QPointer turns null when its object is destroyed, which shows that the component went with
    // the list.
    EXPECT_TRUE(target.isNull());
}

TEST_F(DropOnList, ReceiverMayDetachConnectAnotherOrDeleteTheTarget)
{
    // Detaching from inside a receiver: the drop still completes and every receiver hears it.
    const auto detach = QObject::connect(&target, &DropTarget::dropped, &target,
                                         [this](const QStringList &) { target.setControl(nullptr); });
    // The component detaches while its own drop is being handled, yet the event must still end as
    // accepted.
    EXPECT_TRUE(dropFiles(list.viewport(), photos).dropAccepted);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].paths.size(), 3);
    EXPECT_EQ(target.control(), nullptr);
    EXPECT_FALSE(list.acceptDrops());
    // Left connected, this receiver would detach the component again at the next drop and spoil
    // the counts below.
    QObject::disconnect(detach);

    // A receiver connected during a drop hears the next drop, not the current one.
    target.setControl(&list);
    int first = 0, second = 0;
    QObject::connect(&target, &DropTarget::dropped, &target, [&](const QStringList &) {
        // Connects the second receiver on the first drop only. Drop one gives first 1 and second
        // 0, because Qt does not call a connection made while the signal is being emitted; drop
        // two gives first 2 and second 1.
        if (++first == 1)
            QObject::connect(&target, &DropTarget::dropped, &target, [&](const QStringList &) { ++second; });
    });
    dropFiles(list.viewport(), photos);
    EXPECT_EQ(second, 0);
    dropFiles(list.viewport(), photos);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);

    // Deleting the target from inside: later receivers hear nothing from a dead object, the list is restored.
    QListWidget other;
    // Deleted by its own receiver. That receiver is connected before the log, and Qt calls
    // receivers in the order of connection, so the log would be next in line when the object is
    // already gone.
    auto *owned = new DropTarget;
    QObject::connect(owned, &DropTarget::dropped, owned, [owned](const QStringList &) { delete owned; });
    DropLog ownedLog;
    ownedLog.watch(*owned);
    owned->setControl(&other);
    // The drop counts as accepted although the component did not survive it, so nothing after the
    // signal may depend on the component.
    EXPECT_TRUE(dropFiles(other.viewport(), photos).dropAccepted);
    EXPECT_TRUE(ownedLog.calls.empty());
    EXPECT_FALSE(other.acceptDrops());
    EXPECT_FALSE(other.viewport()->acceptDrops());
}

TEST_F(DropOnList, ClicksKeysAndPaintingReachTheListAsWithoutTheComponent)
{
    // The yardstick for painting: it needs the same entries and the same size, or the two images
    // would differ for reasons unrelated to the component.
    QListWidget bare;
    bare.addItems({QStringLiteral("первый"), QStringLiteral("второй"), QStringLiteral("третий")});
    bare.resize(list.size());
    list.show();
    bare.show();

    // Painting: the attached list looks exactly like a bare one.
    EXPECT_EQ(list.grab().toImage(), bare.grab().toImage());

    // A click on the third entry selects it.
    const QPoint at = list.visualItemRect(list.item(2)).center();
    // visualItemRect works in viewport coordinates, so the click is sent to the viewport and not
    // to the list.
    QMouseEvent press(QEvent::MouseButtonPress, at, list.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, list.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &release);
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_TRUE(list.item(2)->isSelected());

    // A key moves the current entry.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    // Keys go to the list itself. The step from row 2 to row 1 builds on the click above.
    QApplication::sendEvent(&list, &up);
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_TRUE(list.item(1)->isSelected());

    EXPECT_TRUE(log.calls.empty());
}

TEST_F(DropOnList, DragsThatAreNotFilesStillReachTheListsOwnHandling)
{
    // A list that takes entries dragged from another list: the component
    // must leave such drags to it.
    list.setDragDropMode(QAbstractItemView::DropOnly);
    QListWidget source;
    source.addItem(QStringLiteral("перетащенный"));
    // mimeData hands its result over to the caller, so it is put in a unique_ptr. It holds entries
    // in the format Qt's item models use, not URLs.
    std::unique_ptr<QMimeData> entries(source.model()->mimeData({source.model()->index(0, 0)}));
    ASSERT_NE(entries, nullptr);

    const DragOutcome outcome = dragAndDrop(list.viewport(), *entries);
    EXPECT_TRUE(outcome.dropAccepted);
    // The three entries from SetUp and the dropped one. The list's own handling added it, which is
    // why the component's log stays empty.
    EXPECT_EQ(list.count(), 4);
    EXPECT_FALSE(list.findItems(QStringLiteral("перетащенный"), Qt::MatchExactly).isEmpty());
    EXPECT_TRUE(log.calls.empty());
}
