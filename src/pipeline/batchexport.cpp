#include "pipeline/batchexport.h"

#include "pictures/filename.h"
#include "pictures/pathtext.h"
#include "pictures/vipsinit.h"
#include "pipeline/decodecost.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "pipeline/pngwriter.h"

#include <algorithm>
#include <deque>
#include <future>
#include <optional>
#include <thread>

#include <sys/stat.h>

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

bool nameExists(const QString &name)
{
    struct stat st;
    return ::lstat(encodeFileName(name).constData(), &st) == 0;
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
        return nameExists(first) ? first : QString();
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
            if (asked && nameExists(first))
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

Prepared prepare(const QString &photo, const ComposeSettings &compose, const Logo &logo, OutputFormat format)
{
    Prepared result;
    try {
        result.entry = prepareEntry(photo, compose, logo, format);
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
Prepared prepareUnlessSaved(const QString &photo, const ComposeSettings &compose, const Logo &logo,
                            const OutputSettings &output)
{
    if (QString taken = alreadySavedName(photo, output); !taken.isEmpty()) {
        Prepared skipped;
        skipped.alreadySaved = std::move(taken);
        return skipped;
    }
    return prepare(photo, compose, logo, output.format);
}

// Prepares entries ahead of the one being saved, on worker threads, keeping
// at most jobs of them in flight and their decodes within the memory budget.
class Prefetcher {
public:
    Prefetcher(const QStringList &entries, const ComposeSettings &compose, const Logo &logo,
               const OutputSettings &output, int jobs)
        : mEntries(entries), mCompose(compose), mLogo(logo), mOutput(output), mJobs(std::max(1, jobs))
    {
    }

    // The prepared entry at index; the ones after it are started meanwhile.
    Prepared take(int index)
    {
        if (mJobs == 1)
            return again(index);
        startAhead(index);
        Prepared result = mPending.front().result.get();
        mPending.pop_front();
        return result;
    }
    // Prepares index again, now (a retry).
    Prepared again(int index) const { return prepareUnlessSaved(mEntries[index], mCompose, mLogo, mOutput); }

private:
    struct Started {
        std::future<Prepared> result;
        std::int64_t estimate;
        bool alone;
    };

    InFlight inFlight() const
    {
        InFlight now;
        now.count = int(mPending.size());
        for (const Started &started : mPending) {
            now.bytes += started.estimate;
            now.alone = now.alone || started.alone;
        }
        return now;
    }

    // Starts the entries after the last one started, in list order, while the
    // budget lets them; with nothing in flight the next one always starts.
    void startAhead(int index)
    {
        while (mNext < index + mJobs && mNext < mEntries.size()) {
            if (!mNextEstimate)
                mNextEstimate = estimateDecodeBytes(mEntries[mNext], mCompose.maxSide);
            const std::int64_t estimate = *mNextEstimate;
            if (!mayStart(estimate, inFlight(), mJobs))
                break;
            const QString photo = mEntries[mNext];
            mPending.push_back(
                {std::async(std::launch::async,
                            [this, photo] { return prepareUnlessSaved(photo, mCompose, mLogo, mOutput); }),
                 estimate, runsAlone(estimate, mJobs)});
            ++mNext;
            mNextEstimate.reset();
        }
    }

    const QStringList &mEntries;
    const ComposeSettings mCompose;
    const Logo mLogo;
    const OutputSettings &mOutput;
    const int mJobs;
    qsizetype mNext = 0;
    std::optional<std::int64_t> mNextEstimate;
    std::deque<Started> mPending;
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
    Prefetcher prefetcher(entries, compose, logo, output, jobs);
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
