#include "pipeline/decodecost.h"

#include "base/error.h"
#include "base/filename.h"
#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/photosource.h"

#include <algorithm>

namespace vindrel {

namespace {

// The rows of its decoded frame a JPEG's reduce keeps: about seven for
// each unit of the reduce and a few more, three bytes a pixel, of the frame
// decoded at the shrink jpegShrinkFor gives for the fit.
std::int64_t jpegReduceWindowBytes(const DecodeFacts &facts, int maxSide)
{
    if (facts.kind != DecodeFacts::Kind::JpegSequential && facts.kind != DecodeFacts::Kind::JpegWhole)
        return 0;
    if (facts.width <= 0 || facts.height <= 0 || maxSide <= 0)
        return 0;
    const Size fitted = fitToBox(int(facts.width), int(facts.height), maxSide, maxSide);
    const int shrink = jpegShrinkFor(int(facts.width), int(facts.height), fitted);
    const double reduce = std::max(double(facts.width) / fitted.width, double(facts.height) / fitted.height) / shrink;
    const std::int64_t rows = std::int64_t(7 * std::max(1.0, reduce)) + 8;
    return (facts.width / shrink + 1) * 3 * rows;
}

} // namespace

DecodeEstimate estimateDecodeBytes(const DecodeFacts &facts, int maxSide)
{
    if (facts.kind == DecodeFacts::Kind::Unknown)
        return std::nullopt;
    // The fitted picture, libvips' rendered copy of it and the encoded file,
    // beside what the decoder holds and the rows a JPEG's reduce keeps.
    return std::int64_t(maxSide) * maxSide * 5 + facts.decoderBytes() + jpegReduceWindowBytes(facts, maxSide);
}

DecodeEstimate estimateDecodeBytes(const PhotoSource &photo, int maxSide)
{
    const DecodeEstimate estimate = estimateDecodeBytes(photo.facts(), maxSide);
    return estimate || photo.isReadable() ? estimate : 0;
}

DecodeEstimate estimateDecodeBytes(const QString &path, int maxSide)
{
    return estimateDecodeBytes(PhotoSource(path), maxSide);
}

bool runsAlone(DecodeEstimate estimate, int jobs, std::int64_t budget)
{
    return jobs > 1 && (!estimate || *estimate > budget / jobs);
}

bool mayStart(DecodeEstimate estimate, const InFlight &inFlight, int jobs, std::int64_t budget)
{
    if (inFlight.count == 0)
        return true;
    if (inFlight.alone || runsAlone(estimate, jobs, budget))
        return false;
    return estimate && inFlight.bytes + *estimate <= budget;
}

void refuseAboveHardLimit(const QString &path, DecodeEstimate estimate)
{
    if (!estimate || *estimate <= kDecodeHardLimit)
        return;
    constexpr std::int64_t MiB = 1 << 20;
    throw Error(QStringLiteral("Не удалось прочитать фотографию %1: для декодирования нужно около %2 МБ памяти, "
                               "больше предела в %3 МБ")
                    .arg(displayFileName(path))
                    .arg(*estimate / MiB)
                    .arg(kDecodeHardLimit / MiB),
                ErrorReason::TooLarge,
                QStringLiteral("needs about %1 MB to decode, above the limit of %2 MB")
                    .arg(*estimate / MiB)
                    .arg(kDecodeHardLimit / MiB));
}

} // namespace vindrel
