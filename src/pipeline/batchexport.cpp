#include "pipeline/batchexport.h"

#include "base/filesystem.h"
#include "base/pathtext.h"
#include "pictures/photosource.h"
#include "pictures/vipsinit.h"
#include "pipeline/decodecost.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "pipeline/pngwriter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vindrel {

QString outputStem(const QString &photo, const OutputSettings &output)
{
    const QString bareName = stripExt(fileNameOf(photo));
    if (output.besideSource)
        return withTrailingSeparator(dirOf(photo)) + bareName + output.suffix;
    // Without a chosen folder there is nowhere to save: never the root.
    if (output.folder.isEmpty())
        throw SaveError(QStringLiteral("Папка для сохранения не выбрана"), bareName);
    return withTrailingSeparator(output.folder) + bareName;
}

QString extensionOf(OutputFormat format)
{
    return format == OutputFormat::Png ? QStringLiteral("png") : QStringLiteral("jpg");
}

PreparedEntry prepareEntry(const QString &photo, const ComposeSettings &compose, const Logo &logo, OutputFormat format)
{
    PhotoSource source(photo);
    return prepareEntry(source, compose, logo, format);
}

PreparedEntry prepareEntry(PhotoSource &photo, const ComposeSettings &compose, const Logo &logo, OutputFormat format)
{
    PreparedEntry entry;
    entry.picture = composePicture(photo, compose, logo);
    try {
        entry.bytes = format == OutputFormat::Png ? encodePng(entry.picture) : encodeJpeg(entry.picture);
    } catch (const Error &e) {
        throw SaveError(e.message(), QString());
    }
    return entry;
}

int defaultJobs()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int effectiveJobs(int requested)
{
    return std::clamp(requested, 1, defaultJobs());
}

namespace {

// The name a failure is reported under: the file being written, or the
// entry's stem when it failed before a name was chosen.
QString failureName(const QString &photo, const OutputSettings &output)
{
    try {
        return outputStem(photo, output);
    } catch (const SaveError &e) {
        return e.name();
    }
}

QString firstChoiceName(const QString &stem, const QString &ext)
{
    return stem + u'.' + ext;
}

// The first-choice name of a photo that a re-run with skipExisting need not
// even compose, because that name is taken already; empty when it must be
// composed. Only asked where the name is known without making folders; the
// exclusive create at saving time stays what decides.
QString alreadySavedName(const QString &photo, const OutputSettings &output)
{
    if (!output.skipExisting || output.folderFor)
        return {};
    try {
        const QString first = firstChoiceName(outputStem(photo, output), extensionOf(output.format));
        return nameTaken(first) ? first : QString();
    } catch (const SaveError &) {
        return {};
    }
}

// Thrown by the name choice of a skip-existing save when the first choice is taken.
struct FirstChoiceTaken { };

struct SaveOutcome {
    QString name; // the file written, or the taken first choice
    bool skipped = false;
};

// Writes one entry under a new name. With skipExisting only the first-choice
// name is ever created, exclusively, so a file that appears under it at any
// moment before the save makes the entry skipped, never a "_1" copy.
SaveOutcome saveEntry(const QString &photo, const OutputSettings &output, const std::vector<std::uint8_t> &bytes)
{
    const QString stem = output.folderFor ? withTrailingSeparator(output.folderFor(photo)) + stripExt(fileNameOf(photo))
                                          : outputStem(photo, output);
    const QString ext = extensionOf(output.format);
    if (!output.skipExisting)
        return {writeNewFile(stem, ext, bytes)};
    const QString first = firstChoiceName(stem, ext);
    bool asked = false;
    try {
        // Asked again only when the create found the name taken (or was interrupted).
        return {detail::writeNewFileWith(stem, ext, bytes, [&](const QString &, const QString &) {
            if (asked && nameTaken(first))
                throw FirstChoiceTaken();
            asked = true;
            return first;
        })};
    } catch (const FirstChoiceTaken &) {
        return {first, true};
    }
}

} // namespace

namespace {

// What became of preparing one entry: the entry, or why it failed.
struct Prepared {
    std::optional<PreparedEntry> entry;
    QString why;
    QString alreadySaved; // the taken first-choice name of a photo not composed (skipExisting)
};

// Prepares a photo, through the source opened for it when there is one.
Prepared prepare(const QString &photo, std::unique_ptr<PhotoSource> opened, const ComposeSettings &compose,
                 const Logo &logo, OutputFormat format)
{
    Prepared result;
    try {
        if (!opened)
            opened = std::make_unique<PhotoSource>(photo);
        result.entry = prepareEntry(*opened, compose, logo, format);
    } catch (const Error &e) {
        result.why = e.message();
    } catch (const std::exception &e) {
        result.why = QString::fromLocal8Bit(e.what());
    }
    return result;
}

// prepare, unless a re-run finds the photo's output saved already. A photo
// whose decode would need more memory than any photo may have is refused by
// the composition itself.
Prepared prepareUnlessSaved(const QString &photo, std::unique_ptr<PhotoSource> opened, const ComposeSettings &compose,
                            const Logo &logo, const OutputSettings &output)
{
    if (QString taken = alreadySavedName(photo, output); !taken.isEmpty()) {
        Prepared skipped;
        skipped.alreadySaved = std::move(taken);
        return skipped;
    }
    return prepare(photo, std::move(opened), compose, logo, output.format);
}

// Prepares entries ahead of the one being saved, on jobs worker threads
// that each start the next entry as soon as they are free, keeping their
// decodes within the memory budget and at most one finished entry waiting
// beyond those being worked on. With one job, entries are prepared when
// taken, on the calling thread.
class Prefetcher {
public:
    Prefetcher(const QStringList &entries, const ComposeSettings &compose, const Logo &logo,
               const OutputSettings &output, int jobs, bool keepPictures)
        : mEntries(entries), mCompose(compose), mLogo(logo), mOutput(output), mJobs(std::max(1, jobs)),
          mKeepPictures(keepPictures)
    {
        if (mJobs > 1)
            for (int i = 0; i < mJobs; ++i)
                mWorkers.emplace_back([this] { work(); });
    }

    // Lets the entries being prepared finish, and starts no more.
    ~Prefetcher()
    {
        {
            const std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mChanged.notify_all();
        for (std::thread &worker : mWorkers)
            worker.join();
    }

    // The prepared entry at index; indexes are taken in increasing order.
    Prepared take(int index)
    {
        if (mWorkers.empty())
            return again(index);
        std::unique_lock lock(mMutex);
        mTaking = index;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mDone.contains(index); });
        Finished finished = std::move(mDone.extract(index).mapped());
        if (finished.error)
            std::rethrow_exception(finished.error);
        return std::move(finished.result);
    }

    // Prepares index again, now (a retry, which opens the photo anew), or
    // for the first time through the photo opened for its estimate.
    Prepared again(int index, std::unique_ptr<PhotoSource> opened = nullptr) const
    {
        Prepared result = prepareUnlessSaved(mEntries[index], std::move(opened), mCompose, mLogo, mOutput);
        if (!mKeepPictures && result.entry)
            result.entry->picture = RgbImage();
        return result;
    }

private:
    struct Finished {
        Prepared result;
        std::exception_ptr error;
    };
    struct Started {
        std::int64_t bytes; // 0 when unknown: such a photo runs alone
        bool alone;
    };

    InFlight inFlight() const
    {
        InFlight now;
        now.count = int(mStarted.size());
        for (const auto &[index, started] : mStarted) {
            now.bytes += started.bytes;
            now.alone = now.alone || started.alone;
        }
        return now;
    }

    // Whether the next entry may start now; opens it and reads its header
    // for the estimate the first time it is asked.
    bool nextMayStart()
    {
        if (mNext >= mEntries.size() || mNext > mTaking + mJobs)
            return false;
        if (!mNextPhoto) {
            mNextPhoto = std::make_unique<PhotoSource>(mEntries[mNext]);
            mNextEstimate = estimateDecodeBytes(*mNextPhoto, mCompose.maxSide);
        }
        return mayStart(mNextEstimate, inFlight(), mJobs);
    }

    void work()
    {
        std::unique_lock lock(mMutex);
        while (true) {
            mChanged.wait(lock, [&] { return mStopping || mNext >= mEntries.size() || nextMayStart(); });
            if (mStopping || mNext >= mEntries.size())
                return;
            const int index = int(mNext++);
            mStarted[index] = {mNextEstimate.value_or(0), runsAlone(mNextEstimate, mJobs)};
            std::unique_ptr<PhotoSource> photo = std::move(mNextPhoto);
            lock.unlock();
            Finished finished;
            try {
                finished.result = again(index, std::move(photo));
            } catch (...) {
                finished.error = std::current_exception();
            }
            lock.lock();
            mStarted.erase(index);
            mDone.emplace(index, std::move(finished));
            mChanged.notify_all();
        }
    }

    const QStringList &mEntries;
    const ComposeSettings mCompose;
    const Logo mLogo;
    const OutputSettings &mOutput;
    const int mJobs;
    const bool mKeepPictures;
    std::mutex mMutex;
    std::condition_variable mChanged;
    qsizetype mNext = 0;                     // the next entry to start
    qsizetype mTaking = 0;                   // the entry being saved, or about to be
    std::unique_ptr<PhotoSource> mNextPhoto; // the next entry, opened for its estimate
    DecodeEstimate mNextEstimate;
    std::map<int, Started> mStarted;
    std::map<int, Finished> mDone;
    bool mStopping = false;
    std::vector<std::thread> mWorkers;
};

} // namespace

BatchResult runBatch(const QStringList &entries, const ComposeSettings &compose, const Logo &logo,
                     const OutputSettings &output, const BatchHooks &hooks, int jobs)
{
    BatchResult result;
    jobs = effectiveJobs(jobs);
    std::optional<ScopedVipsThreads> threads;
    if (jobs > 1)
        threads.emplace(std::max(1, defaultJobs() / jobs));
    Prefetcher prefetcher(entries, compose, logo, output, jobs, bool(hooks.composed));
    for (int index = 0; index < entries.size(); ++index) {
        const QString &photo = entries[index];
        bool retry = false;
        do {
            // A retry composes the entry again, now; otherwise it may be ready already.
            Prepared prepared = retry ? prefetcher.again(index) : prefetcher.take(index);
            retry = false;
            if (!prepared.alreadySaved.isEmpty()) {
                ++result.skipped;
                if (hooks.skipped)
                    hooks.skipped(index, prepared.alreadySaved);
                break;
            }
            if (hooks.composed)
                hooks.composed(index, prepared.entry ? &prepared.entry->picture : nullptr);
            QString failedName;
            QString why = prepared.why;
            bool failed = !prepared.entry;
            if (failed) {
                failedName = failureName(photo, output);
            } else {
                try {
                    const SaveOutcome save = saveEntry(photo, output, prepared.entry->bytes);
                    ++(save.skipped ? result.skipped : result.saved);
                    const auto &hook = save.skipped ? hooks.skipped : hooks.saved;
                    if (hook)
                        hook(index, save.name);
                } catch (const SaveError &e) {
                    failed = true;
                    failedName = e.name();
                    why = e.message();
                }
            }
            if (failed) {
                ++result.failures;
                const FailureAnswer answer =
                    hooks.failed ? hooks.failed(index, failedName, why) : FailureAnswer::Ignore;
                retry = answer == FailureAnswer::Retry;
                if (answer == FailureAnswer::Cancel)
                    result.stopped = true;
            }
        } while (retry);
        if (result.stopped || (hooks.stopRequested && hooks.stopRequested())) {
            result.stopped = true;
            break;
        }
    }
    return result;
}

} // namespace vindrel
