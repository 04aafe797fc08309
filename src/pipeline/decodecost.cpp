#include "pipeline/decodecost.h"

#include "base/error.h"
#include "base/filename.h"
#include "pictures/photosource.h"

namespace vindrel {

std::int64_t estimateDecodeBytes(const DecodeFacts &facts, int maxSide)
{
    if (facts.kind == DecodeFacts::Kind::Unknown)
        return 0;
    // The fitted picture, libvips' rendered copy of it and the encoded file,
    // beside what the decoder holds.
    return std::int64_t(maxSide) * maxSide * 5 + facts.decoderBytes();
}

std::int64_t estimateDecodeBytes(const QString &path, int maxSide)
{
    return estimateDecodeBytes(decodeFactsOf(path), maxSide);
}

bool runsAlone(std::int64_t estimate, int jobs, std::int64_t budget)
{
    return jobs > 1 && estimate > budget / jobs;
}

bool mayStart(std::int64_t estimate, const InFlight &inFlight, int jobs, std::int64_t budget)
{
    if (inFlight.count == 0)
        return true;
    if (inFlight.alone || runsAlone(estimate, jobs, budget))
        return false;
    return inFlight.bytes + estimate <= budget;
}

void refuseAboveHardLimit(const QString &path, std::int64_t estimate)
{
    if (estimate <= kDecodeHardLimit)
        return;
    constexpr std::int64_t MiB = 1 << 20;
    throw Error(QStringLiteral("Не удалось прочитать фотографию %1: для декодирования нужно около %2 МБ памяти, "
                               "больше предела в %3 МБ")
                    .arg(displayFileName(path))
                    .arg(estimate / MiB)
                    .arg(kDecodeHardLimit / MiB),
                ErrorReason::TooLarge,
                QStringLiteral("needs about %1 MB to decode, above the limit of %2 MB")
                    .arg(estimate / MiB)
                    .arg(kDecodeHardLimit / MiB));
}

} // namespace vindrel
