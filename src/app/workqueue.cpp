#include "app/workqueue.h"

#include "base/error.h"
#include "base/filename.h"
#include "photos/folderscan.h"
#include "pictures/pictureprobe.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <memory>
#include <unistd.h>
#include <utility>

namespace vindrel {

namespace {

// How often a scan hands the photos it found to the owner: often enough for
// a lively count, seldom enough not to flood the owner's event queue.
constexpr qint64 kScanBunchMs = 40;

// Hands paths found on a worker to the owner in bunches. A bunch goes once
// the owner has taken the one before and kScanBunchMs have passed since, so
// the owner's queue never floods: while the owner is busy the worker's bunch
// grows, and each one is listed in a single pass.
class BunchSender {
public:
    // take runs on owner's thread with each bunch.
    BunchSender(QObject *owner, std::function<void(const QStringList &)> take) : mOwner(owner), mTake(std::move(take))
    {
        mSinceSent.start();
    }
    void add(const QString &path) { mBunch << path; }
    // Called after each entry.
    void offer()
    {
        if (!mBunch.isEmpty() && !*mInFlight && mSinceSent.elapsed() >= kScanBunchMs)
            flush();
    }
    // Sends what is left, whatever the owner is doing.
    void flush()
    {
        if (mBunch.isEmpty())
            return;
        *mInFlight = true;
        QMetaObject::invokeMethod(
            mOwner,
            [take = mTake, inFlight = mInFlight, bunch = std::exchange(mBunch, {})] {
                take(bunch);
                *inFlight = false;
            },
            Qt::QueuedConnection);
        mSinceSent.restart();
    }

private:
    QObject *mOwner;
    std::function<void(const QStringList &)> mTake;
    QStringList mBunch;
    QElapsedTimer mSinceSent;
    std::shared_ptr<std::atomic<bool>> mInFlight = std::make_shared<std::atomic<bool>>(false);
};

// A name given back by the system already mangled (a byte that is not UTF-8
// turned into U+FFFD) names no file: it is reported rather than dropped
// without a word, like a foreign-byte name that names none.
bool isMangledName(const QString &path)
{
    return (path.contains(QChar::ReplacementCharacter) || hasForeignBytes(path)) &&
           ::access(encodeFileName(path).constData(), F_OK) != 0;
}

} // namespace

WorkQueue::WorkQueue(QObject *parent) : QObject(parent) { }

WorkQueue::~WorkQueue()
{
    mClosing = true;
    mStopScan = true;
    mStopRun = true;
    mBridge.close();
    mWorkers.waitForDone();
}

void WorkQueue::onOwner(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void WorkQueue::runAside(std::function<void()> work)
{
    mWorkers.start(std::move(work));
}

void WorkQueue::add(const QStringList &paths)
{
    enqueue({Work::Adding, paths});
}

void WorkQueue::scan(const QString &folder)
{
    enqueue({Work::Scanning, {folder}});
}

void WorkQueue::run()
{
    enqueue({Work::Running, {}});
}

void WorkQueue::stop()
{
    if (mWork == Work::Scanning)
        mStopScan = true;
    else if (mWork == Work::Running)
        mStopRun = true;
}

bool WorkQueue::deferClose()
{
    if (!isBusy())
        return false;
    mClosePending = true;
    mInputs.clear();
    return true;
}

void WorkQueue::holdRuns(bool held)
{
    mRunsHeld = held;
    if (!held)
        settle();
}

void WorkQueue::enqueue(Input input)
{
    if (mClosePending)
        return;
    mInputs.push_back(std::move(input));
    startNext();
}

void WorkQueue::startNext()
{
    if (mWork != Work::None || mInputs.empty())
        return;
    if (mInputs.front().kind == Work::Running && mRunsHeld)
        return;
    Input input = std::move(mInputs.front());
    mInputs.pop_front();
    switch (input.kind) {
    case Work::Adding: startAddition(input.paths); break;
    case Work::Scanning: startScan(input.paths.value(0)); break;
    case Work::Running: startRun(); break;
    case Work::None: break;
    }
}

// After every result: a pending close, the next input waiting, or idle.
void WorkQueue::settle()
{
    if (mWork != Work::None)
        return;
    if (mClosePending) {
        mClosePending = false;
        mInputs.clear();
        Q_EMIT closeDue();
    }
    startNext();
    if (isIdle())
        Q_EMIT idle();
}

void WorkQueue::deliver(const QStringList &paths)
{
    if (mWork == Work::Scanning && mStopScan)
        return;
    Q_EMIT found(paths);
}

void WorkQueue::startAddition(const QStringList &paths)
{
    mWork = Work::Adding;
    Q_EMIT additionStarted();
    // Probing reads every file's header: done off the owner's thread, the
    // photos handed back in bunches.
    mWorkers.start([this, paths] {
        BunchSender sender(this, [this](const QStringList &bunch) { deliver(bunch); });
        QStringList unusable;
        for (const QString &path : paths) {
            if (mClosing)
                break;
            if (isListablePhoto(path))
                sender.add(path);
            else if (isMangledName(path))
                unusable << path;
            sender.offer();
        }
        sender.flush();
        onOwner([this, unusable] {
            mWork = Work::None;
            Q_EMIT additionFinished(unusable);
            settle();
        });
    });
}

void WorkQueue::startScan(const QString &dir)
{
    mWork = Work::Scanning;
    mStopScan = false;
    Q_EMIT scanStarted();
    // The walk and the probes run off the owner's thread. Photos found are
    // handed back in bunches; a bunch arriving after a stop is dropped.
    mWorkers.start([this, dir] {
        if (QFileInfo(dir).isDir()) {
            BunchSender sender(this, [this](const QStringList &bunch) { deliver(bunch); });
            scanFolder(
                dir,
                [&](const QString &path) {
                    if (isListablePhoto(path))
                        sender.add(path);
                },
                [&] {
                    sender.offer();
                    return !mStopScan;
                });
            sender.flush();
        }
        onOwner([this] {
            Q_EMIT scanFinished();
            mWork = Work::None;
            settle();
        });
    });
}

void WorkQueue::startRun()
{
    mWork = Work::Running;
    mStopRun = false;
    RunJob job;
    Q_EMIT runStarting(&job);
    // The run works on threads of its own. What the owner shows happens on
    // its thread, in order: the run waits for each step to be shown and for
    // each answer, the owner never waits for the run.
    mWorkers.start([this, job = std::move(job), jobs = mJobs] {
        const QStringList &entries = job.entries;
        BatchHooks hooks;
        hooks.composed = [&](int index, RgbImage *picture) {
            mBridge.call([&] { Q_EMIT saving(index, picture, entries[index], int(entries.size())); });
        };
        hooks.saved = [&](int index, const QString &, const QString &damage) {
            if (!damage.isEmpty())
                mBridge.call([&] { Q_EMIT savedDamaged(entries[index], damage); });
        };
        hooks.failed = [&](int index, const QString &name, const QString &why) {
            FailureAnswer answer = FailureAnswer::Cancel;
            mBridge.call([&] { Q_EMIT failed(name, why, entries[index], &answer); });
            if (answer == FailureAnswer::Cancel)
                mStopRun = true;
            return answer;
        };
        hooks.stopRequested = [this] { return bool(mStopRun); };
        BatchResult result;
        QString error;
        try {
            result = runBatch(entries, job.compose, job.logo, job.output, hooks, jobs);
        } catch (const Error &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        onOwner([this, result, error] {
            Q_EMIT runFinished(result, error, mStopRun || result.stopped);
            mWork = Work::None;
            settle();
        });
    });
}

} // namespace vindrel
