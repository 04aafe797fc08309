#pragma once

#include "base/rgbimage.h"
#include "pipeline/batchexport.h"
#include "pipeline/composesettings.h"
#include "pipeline/logo.h"

#include "app/windowbridge.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <functional>
#include <vector>

namespace vindrel {

// What an addition could not list and says so: the paths given with names
// already mangled, which name no file, and how many of the paths given (not
// those found in a folder) were no photos (not a picture, below the photo
// minimum, missing).
struct AdditionReport {
    QStringList unusable;
    int notPhotos = 0;
};

// What a run saves, taken when the run's turn comes.
struct RunJob {
    QStringList entries;
    ComposeSettings compose;
    OutputSettings output;
    Logo logo;
};

// The window's long work and the order it comes in: additions (probing the
// photos given), folder scans and batch runs, one at a time. What arrives
// while one is under way waits in a queue and starts, in arrival order, when
// it ends.
//
// Waiting is a state, never a loop: the work runs on workers, and every
// result comes back to the owner's thread (the thread the queue was made on)
// as a queued call, handled whole. Each is told by a signal; a handler may
// call the queue again. Nothing here knows of widgets.
class WorkQueue : public QObject {
    Q_OBJECT
public:
    enum class Work { None, Adding, Scanning, Running };

    explicit WorkQueue(QObject *parent = nullptr);
    // Workers still busy are told to stop and released from any step they
    // wait for; the queue returns once they have all ended.
    ~WorkQueue() override;

    // Inputs, each waiting for its turn; refused while a close waits.
    // Adds the photos among paths that pass the probe (the paths are copied);
    // a folder among them is walked as a scan walks it, in its place.
    void add(const QStringList &paths);
    // Adds the photos of a folder tree.
    void scan(const QString &folder);
    // Saves the photos runStarting is given. Refused (false) while a run
    // waits for its turn already: one press, one run.
    bool run();

    // Asks the scan or the run under way to end (a run ends after the photo
    // being saved); an addition always ends whole.
    void stop();
    // With work under way: lets it end, drops what waits and what arrives
    // meanwhile, then emits closeDue; returns true. Returns false, doing
    // nothing, when nothing is under way and the owner may close at once.
    bool deferClose();
    // A held queue starts no run (the logo it would stamp is being loaded);
    // what waits behind the run waits too. Releasing starts what is due.
    void holdRuns(bool held);

    // Runs work on one of the queue's workers, outside the order of inputs
    // (a preview, a logo); the queue waits for it when it goes.
    void runAside(std::function<void()> work);

    Work current() const { return mWork; }
    // A run waits for its turn (behind other work, or held).
    bool isRunWaiting() const;
    // An addition, a scan or a run is under way.
    bool isBusy() const { return mWork != Work::None; }
    // Nothing under way and nothing waiting.
    bool isIdle() const { return mWork == Work::None && mInputs.empty(); }

Q_SIGNALS:
    void additionStarted();
    // How far an addition or a scan is: done of total paths checked. While
    // folders are still walked the total is not known: total is 0 and done
    // the number of files found so far.
    void progressed(int done, int total);
    // Photos an addition or a scan found, in order, a bunch at a time; none
    // after a scan was asked to stop. A folder's photos come in name order,
    // numbers by their value (IMG_2 before IMG_10), each folder's before
    // the next entry's.
    void found(const QStringList &paths);
    // The addition has ended (the queue is no longer busy).
    void additionFinished(const vindrel::AdditionReport &report);
    // A scan has started; so has an addition that meets a folder to walk,
    // which from then on is stopped as a scan is and ends as an addition.
    void scanStarted();
    // The scan has ended; the queue is still busy until the handler returns.
    void scanFinished();
    // The run's turn has come: the handler fills job with what it saves.
    void runStarting(vindrel::RunJob *job);
    // Entry index of count, at path, has been composed; the run waits for the
    // handler, which may take the picture (null when composing failed).
    void saving(int index, vindrel::RgbImage *picture, const QString &path, int count);
    // Entry index's file has been written (it is saved under its name next).
    void written(int index, const vindrel::WrittenFile &file);
    // Entry index, photo, was saved though its decoder reported it damaged (the
    // run keeps damaged photos), damage being the decoder's words; the run
    // waits for the handler.
    void savedDamaged(int index, const QString &photo, const QString &damage);
    // Saving entry index, photo, as name failed for why; the run waits for
    // the handler, which sets answer (Cancel, which stops the run, unless it does).
    void failed(int index, const QString &name, const QString &why, const QString &photo,
                vindrel::FailureAnswer *answer);
    // The run has ended, stopped when asked to or cancelled; error is what
    // ended it early, if anything. The queue is still busy until the handler returns.
    void runFinished(const vindrel::BatchResult &result, const QString &error, bool stopped);
    // The work a close waited for has ended: the owner may close now.
    void closeDue();
    // Nothing is under way or waiting any more.
    void idle();

private:
    // An addition, a scan or a run waiting for its turn.
    struct Input {
        Work kind;
        QStringList paths; // an addition's paths, or the scan's folder
    };

    // Runs step later on the owner's thread.
    void onOwner(std::function<void()> step);
    void enqueue(Input input);
    void startNext();
    void settle();
    void startAddition(const QStringList &paths);
    void startScan(const QString &dir);
    void startRun();
    // Hands the photos found and the progress to the owner, in bunches.
    class Reporter;
    // On a worker: the paths to check, folders walked in their place; each
    // marked whether it was given (rather than found in a folder).
    struct Candidate {
        QString path;
        bool given;
    };
    std::vector<Candidate> collect(const QStringList &paths, bool scanning, Reporter &reporter);
    // On a worker: probes the candidates and hands the photos over.
    AdditionReport probe(const std::vector<Candidate> &candidates, Reporter &reporter);
    // An addition that meets a folder is stopped as a scan is, from then on.
    void becomeScan();
    // Hands a bunch of photos found to the owner, unless a stop came first.
    void deliver(const QStringList &paths);
    void report(int done, int total);

    Work mWork = Work::None;
    std::deque<Input> mInputs;
    bool mClosePending = false;
    bool mRunsHeld = false;
    std::atomic<bool> mStopScan = false;
    std::atomic<bool> mStopRun = false;
    std::atomic<bool> mClosing = false;
    const int mJobs = defaultJobs();
    QThreadPool mWorkers;
    WindowBridge mBridge{this};
};

} // namespace vindrel
