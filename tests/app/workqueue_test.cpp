// The work queue on its own, without a window: the order inputs are served
// in, closing and stopping, and where its results arrive.
#include "app/workqueue.h"
#include "support/fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace vindrel;
using namespace vindrel::test;

namespace {

// A queue whose every signal is written down, in order, as a word: what a
// window would see. Consecutive bunches of found photos make one "found".
class Queue : public testing::Test {
protected:
    void SetUp() override
    {
        queue = std::make_unique<WorkQueue>();
        WorkQueue *q = queue.get();
        QObject::connect(q, &WorkQueue::additionStarted, q, [this] { note("addition"); });
        QObject::connect(q, &WorkQueue::found, q, [this](const QStringList &paths) {
            found << paths;
            note("found");
        });
        QObject::connect(q, &WorkQueue::additionFinished, q, [this](const AdditionReport &report) {
            EXPECT_TRUE(report.unusable.isEmpty());
            lastReport = report;
            note("added");
        });
        QObject::connect(q, &WorkQueue::scanStarted, q, [this] { note("scan"); });
        QObject::connect(q, &WorkQueue::scanFinished, q, [this] { note("scanned"); });
        QObject::connect(q, &WorkQueue::runStarting, q, [this](RunJob *job) {
            // The run saves what is listed when its turn comes.
            job->entries = found;
            job->output.besideSource = false;
            job->output.folder = out;
            note("run");
        });
        QObject::connect(q, &WorkQueue::saving, q, [this](int index, RgbImage *picture, const QString &path, int) {
            // The run waits for this handler: its picture is still whole.
            EXPECT_EQ(path, found.value(index));
            EXPECT_TRUE(picture && !picture->isEmpty()) << index;
            note(QString("saving %1").arg(index));
        });
        QObject::connect(q, &WorkQueue::failed, q,
                         [this](int, const QString &, const QString &, const QString &, FailureAnswer *answer) {
                             if (failureAnswer)
                                 *answer = *failureAnswer;
                             note("failed");
                         });
        QObject::connect(q, &WorkQueue::runFinished, q,
                         [this](const BatchResult &result, const QString &error, bool stopped) {
                             EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                             ran = result;
                             runStopped = stopped;
                             note("ran");
                         });
        QObject::connect(q, &WorkQueue::closeDue, q, [this] { note("close"); });
        QObject::connect(q, &WorkQueue::idle, q, [this] { note("idle"); });
    }

    void note(const QString &event)
    {
        if (QThread::currentThread() != queue->thread())
            offOwnerThread << event;
        if (event != "found" || events.value(events.size() - 1) != "found")
            events << event;
        if (onEvent)
            onEvent(event);
    }

    // Serves events until the queue has nothing under way or waiting.
    void waitIdle()
    {
        if (queue->isIdle())
            return;
        QEventLoop loop;
        QObject::connect(queue.get(), &WorkQueue::idle, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QString photo(const QString &name) { return box.writeImage(name, solidImage(200, 150, Qt::darkCyan), "JPG"); }
    // count photos, hard links of one, so that many are cheap to make.
    QStringList photos(const QString &prefix, int count)
    {
        const QString seed = photo(prefix + "/seed.jpg");
        QStringList paths{seed};
        for (int i = 1; i < count; ++i) {
            const QString path = box.file(QString("%1/%2.jpg").arg(prefix).arg(i, 4, 10, QChar('0')));
            EXPECT_TRUE(QFile::link(seed, path) || QFile::copy(seed, path));
            paths << path;
        }
        return paths;
    }
    QStringList saved() const { return QDir(out).entryList(QDir::Files, QDir::Name); }

    SandBox box;
    const QString out = box.mkdir("out") + "/";
    std::unique_ptr<WorkQueue> queue;
    QStringList events;
    QStringList found;
    QStringList offOwnerThread;
    std::function<void(const QString &)> onEvent;
    std::optional<FailureAnswer> failureAnswer; // none: the handler leaves the answer as it is
    BatchResult ran;
    bool runStopped = false;
    AdditionReport lastReport;
};

} // namespace

TEST_F(Queue, InputsWaitTheirTurnInArrivalOrderAndResultsComeOnTheOwnersThread)
{
    const QStringList first = {photo("a/1.jpg"), photo("a/2.jpg"), photo("a/3.jpg")};
    photo("tree/x/4.jpg");
    photo("tree/5.jpg");
    const QString late = photo("b/6.jpg");

    queue->add(first);
    queue->scan(box.file("tree"));
    queue->run();
    queue->add({late});
    // Only the start is told within the calls; every result comes through
    // the event loop, so the later inputs all arrived while the addition was
    // under way.
    EXPECT_EQ(events.join(", "), "addition");
    EXPECT_TRUE(queue->isBusy());
    EXPECT_EQ(queue->current(), WorkQueue::Work::Adding);
    waitIdle();

    EXPECT_EQ(events.join(", "), "addition, found, added, scan, found, scanned, run, saving 0, saving 1, saving 2, "
                                 "saving 3, saving 4, ran, addition, found, added, idle");
    // The scan walks in name order.
    EXPECT_EQ(found,
              QStringList({first[0], first[1], first[2], box.file("tree/5.jpg"), box.file("tree/x/4.jpg"), late}));
    // The run took the list as it stood at its turn: the scan's photos, not the later addition's.
    EXPECT_EQ(ran.saved, 5);
    EXPECT_EQ(saved(), QStringList({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}));
    EXPECT_TRUE(offOwnerThread.isEmpty()) << offOwnerThread.join(", ").toStdString();
    EXPECT_TRUE(queue->isIdle());
}

TEST_F(Queue, AHeldRunWaitsAndSoDoesWhatComesBehindIt)
{
    found = {photo("a/1.jpg")};
    queue->holdRuns(true);
    queue->run();
    queue->add({photo("b/2.jpg")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(queue->isBusy());
    EXPECT_FALSE(queue->isIdle());

    queue->holdRuns(false);
    EXPECT_EQ(events.join(", "), "run");
    waitIdle();
    EXPECT_EQ(events.join(", "), "run, saving 0, ran, addition, found, added, idle");
    EXPECT_EQ(saved(), QStringList({"1.jpg"}));
}

TEST_F(Queue, ACloseWaitsForTheWorkUnderWayThenDropsEveryInputLeft)
{
    // Nothing under way: the owner may close at once, and nothing is dropped.
    EXPECT_FALSE(queue->deferClose());
    const QStringList many = photos("many", 200);
    queue->add(many);
    queue->scan(box.path());
    ASSERT_TRUE(queue->deferClose());
    // Arriving after the close: refused.
    queue->add({photo("late.jpg")});
    queue->scan(box.path());
    queue->run();
    waitIdle();

    // The addition under way ends whole; then the close, and nothing else starts.
    EXPECT_EQ(events.join(", "), "addition, found, added, close, idle");
    EXPECT_EQ(found, many);
    EXPECT_TRUE(saved().isEmpty());
}

TEST_F(Queue, StopEndsAScanAndDropsWhatItFoundButLeavesAnAdditionWhole)
{
    const QStringList deep = photos("deep", 300);
    const QString single = photo("single.jpg");
    // Stopped as soon as the scan starts: even the photos its worker found
    // before it saw the stop never reach the owner.
    onEvent = [this](const QString &event) {
        if (event == "scan" || event == "addition")
            queue->stop();
    };
    queue->scan(box.file("deep"));
    queue->add({single});
    waitIdle();
    EXPECT_EQ(events.join(", "), "scan, scanned, addition, found, added, idle");
    EXPECT_EQ(found, QStringList{single});

    // The stop was for that scan alone: the next one lists the whole tree.
    onEvent = nullptr;
    queue->scan(box.file("deep"));
    waitIdle();
    EXPECT_EQ(found.size(), 301);
}

TEST_F(Queue, StopEndsARunAfterThePhotoBeingSaved)
{
    found = {photo("a/1.jpg"), photo("a/2.jpg"), photo("a/3.jpg"), photo("a/4.jpg")};
    onEvent = [this](const QString &event) {
        if (event == "saving 1")
            queue->stop();
    };
    queue->run();
    EXPECT_EQ(queue->current(), WorkQueue::Work::Running);
    waitIdle();
    EXPECT_EQ(events.join(", "), "run, saving 0, saving 1, ran, idle");
    EXPECT_TRUE(runStopped);
    EXPECT_EQ(ran.saved, 2);
    EXPECT_EQ(saved(), QStringList({"1.jpg", "2.jpg"}));
}

TEST_F(Queue, TheOwnerAnswersAFailureAndARunWithoutAnAnswerIsCancelled)
{
    struct Case {
        const char *what;
        std::optional<FailureAnswer> answer;
        int failures;
        bool stopped;
    };
    const Case cases[] = {
        {"ignore each", FailureAnswer::Ignore, 3, false},
        {"cancel", FailureAnswer::Cancel, 1, true},
        {"no answer", std::nullopt, 1, true},
    };
    found = {photo("a/1.jpg"), photo("a/2.jpg"), photo("a/3.jpg")};
    QDir(out).removeRecursively(); // every save fails
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        failureAnswer = c.answer;
        queue->run();
        waitIdle();
        EXPECT_EQ(events.count("failed"), c.failures);
        EXPECT_EQ(ran.failures, c.failures);
        EXPECT_EQ(ran.saved, 0);
        EXPECT_EQ(runStopped, c.stopped);
    }
}

TEST_F(Queue, GoingAwayMidRunReleasesTheWorkersAndReportsNothingMore)
{
    found = photos("many", 40);
    std::atomic<bool> asideEnded = false;
    queue->runAside([&] {
        QThread::msleep(200);
        asideEnded = true;
    });
    // Gone between two steps of the run: its worker may be waiting for the
    // next one to be shown.
    onEvent = [this](const QString &event) {
        if (event == "saving 0")
            QTimer::singleShot(0, [this] { queue.reset(); });
    };
    queue->run();
    // The queue's destructor returns only once every worker has ended.
    while (queue)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(asideEnded);
    QCoreApplication::processEvents();
    EXPECT_FALSE(events.contains("ran"));
    EXPECT_LT(saved().size(), 40);
}

TEST_F(Queue, AnAdditionWalksAFolderInItsPlaceAsAScanThatStopsLikeOne)
{
    const QString before = photo("before.jpg");
    const QStringList tree = photos("tree", 30);
    const QString after = photo("after.jpg");
    const QString notes = box.write("notes.jpg", "no photo");
    queue->add({before, box.file("tree"), notes, after, box.file("gone.jpg")});
    waitIdle();
    // The walk makes the addition a scan; it still ends as an addition.
    EXPECT_EQ(events.join(", "), "addition, scan, found, added, idle");
    // The folder's photos in name order: "seed.jpg" after the numbered ones.
    QStringList expected{before};
    expected << tree.mid(1) << tree[0] << after;
    EXPECT_EQ(found, expected);
    // Only the paths given count as no photos, not the folder's other files.
    EXPECT_EQ(lastReport.notPhotos, 2);

    // Stopped once it shows as a scan: nothing more is found.
    events.clear();
    found.clear();
    onEvent = [this](const QString &event) {
        if (event == "scan")
            queue->stop();
    };
    queue->add({box.file("tree"), after});
    waitIdle();
    EXPECT_EQ(events.join(", "), "addition, scan, added, idle");
    EXPECT_TRUE(found.isEmpty());
}

TEST_F(Queue, ProgressCountsTheWalkThenTheChecks)
{
    photos("tree", 120);
    QList<QPair<int, int>> seen;
    QObject::connect(queue.get(), &WorkQueue::progressed, queue.get(), [&](int done, int total) {
        seen.append({done, total});
    });
    queue->scan(box.file("tree"));
    waitIdle();
    ASSERT_FALSE(seen.isEmpty());
    // The last word: every file checked.
    EXPECT_EQ(seen.last(), qMakePair(120, 120));
    // Never backwards within a phase, and the walk (total 0) only before the checks.
    bool checking = false;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        checking = checking || seen[i].second > 0;
        EXPECT_TRUE(!checking || seen[i].second == 120) << i;
        if (i > 0 && seen[i].second == seen[i - 1].second) {
            EXPECT_GE(seen[i].first, seen[i - 1].first) << i;
        }
    }
}

TEST_F(Queue, ARunWaitingForItsTurnRefusesASecond)
{
    found = {photo("a/1.jpg")};
    queue->holdRuns(true);
    EXPECT_TRUE(queue->run());
    EXPECT_TRUE(queue->isRunWaiting());
    EXPECT_FALSE(queue->run());
    queue->holdRuns(false);
    EXPECT_FALSE(queue->isRunWaiting());
    waitIdle();
    EXPECT_EQ(events.count("run"), 1);
    EXPECT_EQ(saved(), QStringList({"1.jpg"}));
    // A run asked for while one is under way (as a retry from its end) waits its turn.
    events.clear();
    onEvent = [this](const QString &event) {
        if (event == "ran" && events.count("ran") == 1) {
            EXPECT_TRUE(queue->run());
        }
    };
    queue->run();
    waitIdle();
    EXPECT_EQ(events.count("run"), 2);
}
