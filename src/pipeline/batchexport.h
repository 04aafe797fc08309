#pragma once

#include "base/rgbimage.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/metadata.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace vindrel {

class Error;
class Logo;
class PhotoSource;

enum class OutputFormat { Jpeg, Png };

// How each picture becomes the bytes of its file, beyond the format. The
// defaults give the quality-100 baseline JPEG file with no metadata.
struct FileCoding {
    JpegCoding jpeg;
    // The largest file in KiB (1024 bytes); 0 for no cap. A JPEG file is
    // coded at the highest quality up to jpeg.quality that fits (see
    // sizecap.h); a PNG file, lossless, fits or fails.
    int maxKB = 0;
    MetadataSettings metadata; // JPEG files only

    bool operator==(const FileCoding &) const = default;
};

// Where and how a run saves its pictures.
struct OutputSettings {
    bool besideSource = true; // beside each photo with the suffix, or into folder
    QString suffix = QStringLiteral("_");
    QString folder; // the chosen output folder; empty when none is chosen
    OutputFormat format = OutputFormat::Jpeg;
    FileCoding coding = {};
    // A photo of which an output exists already is skipped rather than saved
    // again: an output under its name or one with a counter ("_1") that was
    // made from this photo (it carries the photo's mark, ownoutput.h, or,
    // without one, holds exactly the bytes the run would write). Whatever
    // else holds those names is kept, and the photo saved under the next
    // free one.
    bool skipExisting = false;
    // When set, gives the folder a photo is saved into instead of folder (the
    // suffix is not used), making it first when it is missing; called only
    // when the photo is about to be saved. Throws SaveError.
    std::function<QString(const QString &photo)> folderFor = {};
};

// The file name without extension that a photo is saved under: beside the
// photo, its folder, bare name without extension, and the suffix; into the
// chosen folder, the folder and the bare name. Throws SaveError naming the
// stem when saving into a folder while none is chosen.
QString outputStem(const QString &photo, const OutputSettings &output);

// "jpg" or "png".
QString extensionOf(OutputFormat format);

// What to do after a failed entry.
enum class FailureAnswer { Retry, Ignore, Cancel };

// What was written for a photo: the file's size in bytes, its picture's
// width and height, the JPEG quality it was coded at (0 for PNG), and the
// size of the photo it was made from.
struct WrittenFile {
    std::int64_t bytes = 0;
    int width = 0;
    int height = 0;
    int quality = 0;
    std::int64_t sourceBytes = 0;
};

// The run reports to its owner through these; each one is optional.
struct BatchHooks {
    // After entry index has been composed (picture is null when composing
    // failed). The run is done with the picture: the hook may take it.
    std::function<void(int index, RgbImage *picture)> composed;
    // After an entry was saved under name; damage is the decoder's words for
    // a damaged photo saved as decoded (ComposeSettings::acceptDamaged), empty
    // for the others.
    std::function<void(int index, const QString &name, const QString &damage)> saved;
    // Right before saved: what was written.
    std::function<void(int index, const WrittenFile &file)> written;
    // After an entry was skipped because an output made from it exists
    // (OutputSettings::skipExisting); name is that output. Not a failure.
    std::function<void(int index, const QString &name)> skipped;
    // Before saved, when the entry's first-choice name (no counter) is that
    // of an entry saved earlier in this run: two photos of one name saved into
    // one folder. Both are saved, this one under the next free name.
    std::function<void(int index, int earlier, const QString &firstChoice)> nameShared;
    // After a failed attempt at an entry, before failed: the error itself, with
    // its reason and detail.
    std::function<void(int index, const Error &error)> failedBecause;
    // After a failed attempt at an entry: name is the file (or stem) and why the reason.
    std::function<FailureAnswer(int index, const QString &name, const QString &why)> failed;
    // Asked after each entry that is not to be repeated; true ends the run.
    std::function<bool()> stopRequested;
};

// One entry made ready for saving: the composed picture and its encoded file.
struct PreparedEntry {
    RgbImage picture;
    std::vector<std::uint8_t> bytes;
    QString damage; // the decoder's words when the photo was damaged (see composePicture)
    int width = 0;  // the picture's, kept when the picture is let go
    int height = 0;
    int quality = 0;              // the JPEG quality the file was coded at; 0 for PNG
    int encodes = 0;              // how many times the picture was encoded (more than once under a size cap)
    std::int64_t sourceBytes = 0; // the photo's file size
};

// Encodes a composed picture as coding says, with the metadata given (JPEG
// only), into prepared (bytes, quality, encodes). Throws SaveError when the
// encoder fails, and with ErrorReason::TooLargeForCap, "не помещается в N КБ",
// when the file cannot be made to fit the size cap (a JPEG file even at the
// lowest quality a cap may take).
void encodeEntry(PreparedEntry &prepared, OutputFormat format, const FileCoding &coding,
                 const OutputMetadata &metadata);

// What of the photo's metadata its file carries with coding: none for PNG.
OutputMetadata metadataFor(const PhotoSource &photo, OutputFormat format, const FileCoding &coding);

// Composes and encodes one entry. Throws Error when the photo cannot be read
// (SaveError when the encoder fails or the file cannot fit its size cap).
PreparedEntry prepareEntry(const QString &photo, const ComposeSettings &compose, const Logo &logo, OutputFormat format,
                           const FileCoding &coding = {});

// The same for a photo already opened, whose header was read once.
PreparedEntry prepareEntry(PhotoSource &photo, const ComposeSettings &compose, const Logo &logo, OutputFormat format,
                           const FileCoding &coding = {});

struct BatchResult {
    int saved = 0;
    int damaged = 0;               // of those saved: from damaged photos, as decoded (acceptDamaged)
    std::int64_t bytesRead = 0;    // the sizes of the photos saved
    std::int64_t bytesWritten = 0; // the sizes of their files
    int skipped = 0;               // an output made from the photo exists, with skipExisting
    int failures = 0;              // failed attempts, each retry counted
    bool stopped = false;
};

// Saves every entry, in order: compose, then write under a new name. A failed
// entry (unreadable photo or failed save) is reported through failed: Retry
// composes and saves it again, Ignore goes on with the next, Cancel ends the
// run after it. Without a failed hook a failure is counted and the run goes on.
// With jobs above 1 (capped by effectiveJobs) the next entries are composed
// and encoded on worker threads while the current one is saved, as far as
// the memory budget of decodecost.h lets them: a photo above its share, or
// whose cost its header does not tell, runs alone, and one above the hard
// limit fails without being decoded. The hooks
// are still called on the calling thread, in list order, exactly as with one
// job.
BatchResult runBatch(const QStringList &entries, const ComposeSettings &compose, const Logo &logo,
                     const OutputSettings &output, const BatchHooks &hooks, int jobs = 1);

// The number of photos worth working on at once on this machine.
int defaultJobs();

// The jobs a run really uses for a requested number: at least 1, at most
// defaultJobs(), since more threads than cores only add memory.
int effectiveJobs(int requested);

} // namespace vindrel
