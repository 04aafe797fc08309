#include "pipeline/batchexport.h"

#include "pictures/pathtext.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "pipeline/pngwriter.h"

#include <optional>

namespace vindrel {

QString OutputStem(const QString &photo, const OutputSettings &output)
{
    const QString bareName = StripExt(NameOf(photo));
    if (output.besideSource)
        return WithTrailingSeparator(DirOf(photo)) + bareName + output.suffix;
    // Without a chosen folder there is nowhere to save: never the root.
    if (output.folder.isEmpty())
        throw SaveError(QStringLiteral("Папка для сохранения не выбрана"), bareName);
    return WithTrailingSeparator(output.folder) + bareName;
}

QString ExtensionOf(OutputFormat format)
{
    return format == OutputFormat::Png ? QStringLiteral("png") : QStringLiteral("jpg");
}

QString SaveOne(const QString &photo, const RgbImage &picture, const OutputSettings &output)
{
    const QString stem = OutputStem(photo, output);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = output.format == OutputFormat::Png ? encodePng(picture) : encodeJpeg(picture);
    } catch (const SaveError &) {
        throw;
    } catch (const Error &e) {
        throw SaveError(e.message(), stem);
    }
    return writeNewFile(stem, ExtensionOf(output.format), bytes);
}

namespace {

// The name a failure is reported under: the file being written, or the
// entry's stem when it failed before a name was chosen.
QString FailureName(const QString &photo, const OutputSettings &output)
{
    try {
        return OutputStem(photo, output);
    } catch (const SaveError &e) {
        return e.name();
    }
}

} // namespace

BatchResult RunBatch(const QStringList &entries, const ComposeSettings &compose, const Logo &logo,
                     const OutputSettings &output, const BatchHooks &hooks)
{
    BatchResult result;
    for (int index = 0; index < entries.size(); ++index) {
        const QString &photo = entries[index];
        bool repeat = false;
        do {
            repeat = false;
            QString failedName;
            QString why;
            std::optional<RgbImage> picture;
            try {
                picture = ComposePicture(photo, compose, logo);
            } catch (const Error &e) {
                failedName = FailureName(photo, output);
                why = e.message();
            }
            if (hooks.composed)
                hooks.composed(index, picture ? &*picture : nullptr);
            if (picture) {
                try {
                    const QString name = SaveOne(photo, *picture, output);
                    ++result.saved;
                    if (hooks.saved)
                        hooks.saved(index, name);
                } catch (const SaveError &e) {
                    failedName = e.name();
                    why = e.message();
                } catch (const Error &e) {
                    failedName = FailureName(photo, output);
                    why = e.message();
                }
            }
            if (!failedName.isEmpty() || !why.isEmpty()) {
                ++result.failures;
                const FailureAnswer answer =
                    hooks.failed ? hooks.failed(index, failedName, why) : FailureAnswer::Ignore;
                if (answer == FailureAnswer::Retry)
                    repeat = true;
                else if (answer == FailureAnswer::Cancel)
                    result.stopped = true;
            }
        } while (repeat);
        if (result.stopped || (hooks.stopRequested && hooks.stopRequested())) {
            result.stopped = true;
            break;
        }
    }
    return result;
}

} // namespace vindrel
