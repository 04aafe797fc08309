#include "app/workqueue.h"

#include "app/photoorder.h"
#include "base/error.h"
#include "base/filename.h"
#include "base/filesystem.h"
#include "photos/folderscan.h"
#include "pictures/pictureprobe.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <algorithm>
#include <memory>
#include <unistd.h>
#include <utility>

namespace vindrel {

namespace {

// How often an addition or a scan hands what it found to the owner: often
// enough for a lively count, seldom enough not to flood the owner's queue.
constexpr qint64 kBunchMs = 40;

// A name given back by the system already mangled (a byte that is not UTF-8
// turned into U+FFFD) names no file: it is reported rather than dropped
// without a word, like a foreign-byte name that names none.
bool isMangledName(const QString &path)
{
    return (path.contains(QChar::ReplacementCharacter) || hasForeignBytes(path)) &&
           ::access(encodeFileName(path).constData(), F_OK) != 0;
}

} // namespace

// Hands the photos found on a worker, and how far the work is, to the owner
// in bunches. A bunch goes once the owner has taken the one before and
// kBunchMs have passed since, so the owner's queue never floods: while the
// owner is busy the worker's bunch grows, and each one is listed in a single
// pass.
class WorkQueue::Reporter {
public:
    explicit Reporter(WorkQueue *queue) : mQueue(queue) { mSinceSent.start(); }
    void add(const QString &path) { mBunch << path; }
    // Called after each path: done of total (see progressed).
    void offer(int done, int total)
    {
        mDone = done;
        mTotal = total;
        if (!*mInFlight && mSinceSent.elapsed() >= kBunchMs)
            flush();
    }
    // Sends what is left, whatever the owner is doing.
    void flush()
    {
        *mInFlight = true;
        QMetaObject::invokeMethod(
            mQueue,
            [queue = mQueue, inFlight = mInFlight, bunch = std::exchange(mBunch, {}), done = mDone, total = mTotal] {
                queue->report(done, total);
                if (!bunch.isEmpty())
                    queue->deliver(bunch);
                *inFlight = false;
            },
            Qt::QueuedConnection);
        mSinceSent.restart();
    }

private:
    WorkQueue *mQueue;
    QStringList mBunch;
    int mDone = 0;
    int mTotal = 0;
    QElapsedTimer mSinceSent;
    std::shared_ptr<std::atomic<bool>> mInFlight = std::make_shared<std::atomic<bool>>(false);
};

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

bool WorkQueue::run()
{
    if (isRunWaiting() || mClosePending)
        return false;
    enqueue({Work::Running, {}});
    return true;
}

bool WorkQueue::isRunWaiting() const
{
    return std::any_of(mInputs.cbegin(), mInputs.cend(), [](const Input &i) { return i.kind == Work::Running; });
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

void WorkQueue::report(int done, int total)
{
    if (mWork == Work::Scanning && mStopScan)
        return;
    Q_EMIT progressed(done, total);
}

void WorkQueue::becomeScan()
{
    if (mWork != Work::Adding)
        return;
    mWork = Work::Scanning;
    Q_EMIT scanStarted();
}

std::vector<WorkQueue::Candidate> WorkQueue::collect(const QStringList &paths, bool scanning, Reporter &reporter)
{
    std::vector<Candidate> candidates;
    bool walking = scanning;
    for (const QString &path : paths) {
        if (mClosing || mStopScan)
            break;
        if (pathKind(path) != PathKind::Folder) {
            // A scan's folder that is gone walks nothing.
            if (!scanning)
                candidates.push_back({path, true});
            continue;
        }
        if (!walking) {
            walking = true;
            onOwner([this] { becomeScan(); });
        }
        QStringList inFolder;
        scanFolder(
            path, [&](const QString &file) { inFolder << file; },
            [&] {
                reporter.offer(int(candidates.size() + inFolder.size()), 0);
                return !mStopScan && !mClosing;
            });
        for (const QString &file : sortedAsTree(inFolder))
            candidates.push_back({file, false});
    }
    return candidates;
}

AdditionReport WorkQueue::probe(const std::vector<Candidate> &candidates, Reporter &reporter)
{
    AdditionReport result;
    const int total = int(candidates.size());
    for (int i = 0; i < total; ++i) {
        // A plain addition is never stopped: only a scan, or an addition walking a folder.
        if (mClosing || mStopScan)
            break;
        const Candidate &candidate = candidates[size_t(i)];
        if (isListablePhoto(candidate.path))
            reporter.add(candidate.path);
        else if (candidate.given && isMangledName(candidate.path))
            result.unusable << candidate.path;
        else if (candidate.given)
            ++result.notPhotos;
        reporter.offer(i + 1, total);
    }
    reporter.flush();
    return result;
}

void WorkQueue::startAddition(const QStringList &paths)
{
    mWork = Work::Adding;
    mStopScan = false;
    Q_EMIT additionStarted();
    // Walking the folders and probing read the disk: done off the owner's
    // thread, the photos handed back in bunches.
    mWorkers.start([this, paths] {
        Reporter reporter(this);
        const AdditionReport result = probe(collect(paths, false, reporter), reporter);
        onOwner([this, result] {
            mWork = Work::None;
            Q_EMIT additionFinished(result);
            settle();
        });
    });
}

void WorkQueue::startScan(const QString &dir)
{
    mWork = Work::Scanning;
    mStopScan = false;
    Q_EMIT scanStarted();
    // The walk and the probes run off the owner's thread: first the walk, so
    // that the probes can say how far they are. Photos found are handed back
    // in bunches; a bunch arriving after a stop is dropped.
    mWorkers.start([this, dir] {
        Reporter reporter(this);
        probe(collect({dir}, true, reporter), reporter);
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
        hooks.written = [&](int index, const WrittenFile &file) { mBridge.call([&] { Q_EMIT written(index, file); }); };
        hooks.saved = [&](int index, const QString &, const QString &damage) {
            if (!damage.isEmpty())
                mBridge.call([&] { Q_EMIT savedDamaged(index, entries[index], damage); });
        };
        hooks.failed = [&](int index, const QString &name, const QString &why) {
            FailureAnswer answer = FailureAnswer::Cancel;
            mBridge.call([&] { Q_EMIT failed(index, name, why, entries[index], &answer); });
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
