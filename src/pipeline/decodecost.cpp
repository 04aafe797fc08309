#include "pipeline/decodecost.h"

#include "base/error.h"
#include "base/filename.h"
#include "pictures/photosource.h"

namespace vindrel {

DecodeEstimate estimateDecodeBytes(const DecodeFacts &facts, int maxSide)
{
    if (facts.kind == DecodeFacts::Kind::Unknown)
        return std::nullopt;
    // The fitted picture, libvips' rendered copy of it and the encoded file,
    // beside what the decoder holds.
    return std::int64_t(maxSide) * maxSide * 5 + facts.decoderBytes();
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
