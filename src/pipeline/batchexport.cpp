#include "pipeline/batchexport.h"

#include "base/filename.h"
#include "base/filesystem.h"
#include "base/inputfile.h"
#include "base/pathtext.h"
#include "pictures/photosource.h"
#include "pictures/vipsinit.h"
#include "pipeline/decodecost.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "pipeline/ownoutput.h"
#include "pipeline/pngwriter.h"
#include "pipeline/sizecap.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <cstring>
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
    if (output.besideSource) {
        // The suffix is part of the name: whatever it holds, nothing is saved outside the photo's folder.
        const QString folder = withTrailingSeparator(dirOf(photo));
        const QString stem = folder + bareName + output.suffix;
        if (dirOf(stem) != folder || stem.contains(QChar(0)))
            throw SaveError(QStringLiteral("Префикс для имени «%1» — не имя: в нём есть «/» или NUL")
                                .arg(displayFileName(output.suffix)),
                            bareName, ErrorReason::WriteFailed,
                            QStringLiteral("the suffix holds '/' or NUL, which would make the name a path"));
        return stem;
    }
    // Without a chosen folder there is nowhere to save: never the root.
    if (output.folder.isEmpty())
        throw SaveError(QStringLiteral("Папка для сохранения не выбрана"), bareName, ErrorReason::Missing,
                        QStringLiteral("no output folder chosen"));
    return withTrailingSeparator(output.folder) + bareName;
}

QString extensionOf(OutputFormat format)
{
    return format == OutputFormat::Png ? QStringLiteral("png") : QStringLiteral("jpg");
}

namespace {

// The failure of a file that cannot be made to fit its cap, with the size it
// would at least have.
[[noreturn]] void failCap(int maxKB, std::int64_t smallest, int quality)
{
    const QString detail =
        quality > 0 ? QStringLiteral("%1 KB at quality %2, over the %3 KB cap")
                          .arg((smallest + 1023) / 1024)
                          .arg(quality)
                          .arg(maxKB)
                    : QStringLiteral("%1 KB lossless, over the %2 KB cap").arg((smallest + 1023) / 1024).arg(maxKB);
    throw SaveError(QStringLiteral("не помещается в %1 КБ").arg(maxKB), QString(), ErrorReason::TooLargeForCap, detail);
}

void encodeCapped(PreparedEntry &prepared, OutputFormat format, const FileCoding &coding,
                  const OutputMetadata &metadata)
{
    const std::int64_t maxBytes = std::int64_t(coding.maxKB) * 1024;
    if (format == OutputFormat::Png) {
        prepared.bytes = encodePng(prepared.picture);
        prepared.encodes = 1;
        if (std::int64_t(prepared.bytes.size()) > maxBytes)
            failCap(coding.maxKB, std::int64_t(prepared.bytes.size()), 0);
        return;
    }
    std::int64_t smallest = 0;
    int smallestQuality = 0;
    const auto encode = [&](int quality) {
        JpegCoding jpeg = coding.jpeg;
        jpeg.quality = quality;
        std::vector<std::uint8_t> bytes =
            metadata.writtenInto(encodeJpeg(prepared.picture, jpeg), prepared.width, prepared.height);
        if (smallestQuality == 0 || quality < smallestQuality) {
            smallest = std::int64_t(bytes.size());
            smallestQuality = quality;
        }
        return bytes;
    };
    const auto steepness = [&](int quality) { return measuredSteepness(prepared.picture, coding.jpeg, quality); };
    std::optional<CappedFile> capped = fitUnderCap(coding.jpeg.quality, maxBytes, encode, steepness);
    if (!capped)
        failCap(coding.maxKB, smallest, smallestQuality);
    prepared.bytes = std::move(capped->bytes);
    prepared.quality = capped->quality;
    prepared.encodes = capped->encodes;
}

} // namespace

void encodeEntry(PreparedEntry &prepared, OutputFormat format, const FileCoding &coding, const OutputMetadata &metadata)
{
    prepared.width = prepared.picture.width;
    prepared.height = prepared.picture.height;
    try {
        if (coding.maxKB > 0) {
            encodeCapped(prepared, format, coding, metadata);
        } else if (format == OutputFormat::Png) {
            prepared.bytes = encodePng(prepared.picture);
            prepared.encodes = 1;
        } else {
            prepared.bytes =
                metadata.writtenInto(encodeJpeg(prepared.picture, coding.jpeg), prepared.width, prepared.height);
            prepared.quality = coding.jpeg.quality;
            prepared.encodes = 1;
        }
    } catch (const SaveError &) {
        throw;
    } catch (const Error &e) {
        throw SaveError(e.message(), QString(), e.reason(), e.detail());
    }
}

PreparedEntry prepareEntry(const QString &photo, const ComposeSettings &compose, const Logo &logo, OutputFormat format,
                           const FileCoding &coding)
{
    PhotoSource source(photo);
    return prepareEntry(source, compose, logo, format, coding);
}

PreparedEntry prepareEntry(PhotoSource &photo, const ComposeSettings &compose, const Logo &logo, OutputFormat format,
                           const FileCoding &coding)
{
    PreparedEntry entry;
    entry.picture = composePicture(photo, compose, logo, &entry.damage);
    entry.sourceBytes = photo.file().size();
    // Read after the picture: a photo that cannot be decoded fails as such.
    encodeEntry(entry, format, coding, metadataFor(photo, format, coding));
    return entry;
}

OutputMetadata metadataFor(const PhotoSource &photo, OutputFormat format, const FileCoding &coding)
{
    return format == OutputFormat::Jpeg ? OutputMetadata::of(photo.file(), photo.format(), coding.metadata)
                                        : OutputMetadata();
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

// What became of preparing one entry: the entry, or why it failed.
struct Prepared {
    std::optional<PreparedEntry> entry;
    std::optional<Error> error;
    QByteArray mark;     // the photo's mark (ownoutput.h); empty when it could not be read
    QStringList savedAs; // outputs an earlier run made from the photo, which was not composed (skipExisting)
};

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
    return numberedName(stem, ext, 0);
}

// The outputs under a photo's names (the first choice, then with counters, up
// to the first free one) that carry its mark: made from it by an earlier run.
QStringList markedOutputs(const QString &stem, const QString &ext, const QByteArray &mark)
{
    QStringList found;
    for (qint64 i = 0;; ++i) {
        const QString name = numberedName(stem, ext, i);
        if (!nameTaken(name))
            return found;
        if (outputMarkAt(name) == mark)
            found << name;
    }
}

// Whether the file under name was made from the photo whose mark and output
// bytes are given: it carries that mark, or carries none (copied without its
// extended attributes) and holds exactly those bytes.
bool madeFrom(const QString &name, const QByteArray &mark, const std::vector<std::uint8_t> &bytes)
{
    const QByteArray carried = outputMarkAt(name);
    if (!carried.isEmpty() || mark.isEmpty())
        return !mark.isEmpty() && carried == mark;
    InputFile file(name);
    if (!file.isOpen() || file.size() != std::int64_t(bytes.size()))
        return false;
    const QByteArray held = file.readAll(file.size());
    return held.size() == qsizetype(bytes.size()) && std::memcmp(held.constData(), bytes.data(), bytes.size()) == 0;
}

// Thrown by the name choice of a skip-existing save when an output made from
// the photo holds one of its names.
struct MadeAlready {
    QString name;
};

struct SaveOutcome {
    QString name; // the file written, or the output found made already
    QString firstChoice;
    bool skipped = false;
};

// The stem a photo is saved under, making its folder first when the output
// settings say so.
QString saveStem(const QString &photo, const OutputSettings &output)
{
    return output.folderFor ? withTrailingSeparator(output.folderFor(photo)) + stripExt(fileNameOf(photo))
                            : outputStem(photo, output);
}

// Writes one entry under a new name. With skipExisting each of the photo's
// names is looked at in turn, and asked again whenever the create found the
// chosen one taken: one holding an output made from this photo (and not
// claimed by another photo of this run) makes the entry skipped, anything
// else is kept and passed by.
SaveOutcome saveEntry(const QString &photo, const OutputSettings &output, const Prepared &prepared,
                      const QSet<QString> &claimed)
{
    const QString stem = saveStem(photo, output);
    const QString ext = extensionOf(output.format);
    const QString first = firstChoiceName(stem, ext);
    const std::vector<std::uint8_t> &bytes = prepared.entry->bytes;
    if (!output.skipExisting)
        return {writeNewFile(stem, ext, bytes, prepared.mark), first};
    try {
        const auto choose = [&](const QString &, const QString &) {
            for (qint64 i = 0;; ++i) {
                const QString name = numberedName(stem, ext, i);
                if (!nameTaken(name))
                    return name;
                if (!claimed.contains(name) && madeFrom(name, prepared.mark, bytes))
                    throw MadeAlready{name};
            }
        };
        return {detail::writeNewFileWith(stem, ext, bytes, choose, detail::TemporaryKind::Unnamed, prepared.mark),
                first};
    } catch (const MadeAlready &found) {
        return {found.name, first, true};
    }
}

// Prepares a photo, through the source opened for it when there is one. With
// skipExisting (and the name known without making folders), a photo whose
// outputs made by an earlier run are found is not composed.
Prepared prepare(const QString &photo, std::unique_ptr<PhotoSource> opened, const ComposeSettings &compose,
                 const Logo &logo, const OutputSettings &output, bool mayFindSaved)
{
    Prepared result;
    try {
        if (!opened)
            opened = std::make_unique<PhotoSource>(photo);
        result.mark = sourceMarkOf(opened->file());
        if (mayFindSaved && output.skipExisting && !output.folderFor && !result.mark.isEmpty()) {
            result.savedAs = markedOutputs(outputStem(photo, output), extensionOf(output.format), result.mark);
            if (!result.savedAs.isEmpty())
                return result;
        }
        result.entry = prepareEntry(*opened, compose, logo, output.format, output.coding);
    } catch (const Error &e) {
        result.error = e;
    } catch (const std::exception &e) {
        result.error = Error(QString::fromLocal8Bit(e.what()));
    }
    return result;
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

    // Prepares index again, now (a retry, which opens the photo anew, or a
    // photo whose earlier outputs are all claimed by others, which is
    // composed whatever it finds), or for the first time through the photo
    // opened for its estimate.
    Prepared again(int index, std::unique_ptr<PhotoSource> opened = nullptr, bool mayFindSaved = true) const
    {
        Prepared result = prepare(mEntries[index], std::move(opened), mCompose, mLogo, mOutput, mayFindSaved);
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

namespace {

// The names a run has given out, so that two photos of one name in one run
// are both saved and said so, and one output never counts for two photos.
class RunNames {
public:
    explicit RunNames(const BatchHooks &hooks) : mHooks(hooks) { }

    // The first of the outputs found that no photo of this run has taken; empty when none.
    QString firstUnclaimed(const QStringList &found) const
    {
        for (const QString &name : found) {
            if (!mClaimed.contains(name))
                return name;
        }
        return {};
    }
    const QSet<QString> &claimed() const { return mClaimed; }

    // Takes the output name for entry index, whose first choice was firstChoice;
    // tells when an earlier entry of this run had that first choice too.
    void take(int index, const QString &name, const QString &firstChoice, bool saved)
    {
        mClaimed.insert(name);
        const auto earlier = mFirstChoices.constFind(firstChoice);
        if (earlier == mFirstChoices.constEnd())
            mFirstChoices.insert(firstChoice, index);
        else if (saved && mHooks.nameShared)
            mHooks.nameShared(index, *earlier, firstChoice);
    }

private:
    const BatchHooks &mHooks;
    QSet<QString> mClaimed;
    QHash<QString, int> mFirstChoices;
};

// An entry skipped because an output made from it exists.
void tellSkipped(BatchResult &result, const BatchHooks &hooks, int index, const QString &name)
{
    ++result.skipped;
    if (hooks.skipped)
        hooks.skipped(index, name);
}

// A failed attempt: counted, told, and answered.
FailureAnswer tellFailure(BatchResult &result, const BatchHooks &hooks, int index, const QString &name,
                          const Error &error)
{
    ++result.failures;
    if (hooks.failedBecause)
        hooks.failedBecause(index, error);
    const FailureAnswer answer = hooks.failed ? hooks.failed(index, name, error.message()) : FailureAnswer::Ignore;
    if (answer == FailureAnswer::Cancel)
        result.stopped = true;
    return answer;
}

} // namespace

BatchResult runBatch(const QStringList &entries, const ComposeSettings &compose, const Logo &logo,
                     const OutputSettings &output, const BatchHooks &hooks, int jobs)
{
    BatchResult result;
    jobs = effectiveJobs(jobs);
    std::optional<ScopedVipsThreads> threads;
    if (jobs > 1)
        threads.emplace(std::max(1, defaultJobs() / jobs));
    beginOutputRun();
    RunNames names(hooks);
    Prefetcher prefetcher(entries, compose, logo, output, jobs, bool(hooks.composed));
    for (int index = 0; index < entries.size(); ++index) {
        const QString &photo = entries[index];
        bool retry = false;
        do {
            // A retry composes the entry again, now; otherwise it may be ready already.
            Prepared prepared = retry ? prefetcher.again(index) : prefetcher.take(index);
            retry = false;
            if (!prepared.savedAs.isEmpty()) {
                const QString found = names.firstUnclaimed(prepared.savedAs);
                if (!found.isEmpty()) {
                    names.take(index, found, firstChoiceName(outputStem(photo, output), extensionOf(output.format)),
                               false);
                    tellSkipped(result, hooks, index, found);
                    break;
                }
                // Every output found is another photo's of this run: this one is saved anew.
                prepared = prefetcher.again(index, nullptr, false);
            }
            if (hooks.composed)
                hooks.composed(index, prepared.entry ? &prepared.entry->picture : nullptr);
            if (!prepared.entry) {
                const Error error = prepared.error.value_or(Error(QString()));
                retry = tellFailure(result, hooks, index, failureName(photo, output), error) == FailureAnswer::Retry;
                continue;
            }
            try {
                const SaveOutcome save = saveEntry(photo, output, prepared, names.claimed());
                names.take(index, save.name, save.firstChoice, !save.skipped);
                if (save.skipped) {
                    tellSkipped(result, hooks, index, save.name);
                } else {
                    ++result.saved;
                    if (!prepared.entry->damage.isEmpty())
                        ++result.damaged;
                    const PreparedEntry &entry = *prepared.entry;
                    result.bytesRead += entry.sourceBytes;
                    result.bytesWritten += std::int64_t(entry.bytes.size());
                    if (hooks.written)
                        hooks.written(index, {std::int64_t(entry.bytes.size()), entry.width, entry.height,
                                              entry.quality, entry.sourceBytes});
                    if (hooks.saved)
                        hooks.saved(index, save.name, prepared.entry->damage);
                }
            } catch (const SaveError &e) {
                retry = tellFailure(result, hooks, index, e.name(), e) == FailureAnswer::Retry;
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
