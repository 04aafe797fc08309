#include "pipeline/decodecost.h"

#include "base/error.h"
#include "base/filename.h"
#include "pictures/photosource.h"

namespace vindrel {

namespace {

using Kind = DecodeFacts::Kind;

// Rows of the widest buffers a strip-wise decoder and the reduce after it
// hold at once, with room to spare.
constexpr std::int64_t StripRows = 64;

} // namespace

std::int64_t estimateDecodeBytes(const DecodeFacts &facts, int maxSide)
{
    if (facts.kind == Kind::Unknown)
        return 0;
    // The fitted picture, libvips' rendered copy of it and the encoded file.
    const std::int64_t output = std::int64_t(maxSide) * maxSide * 5;
    const std::int64_t pixels = facts.width * facts.height;
    switch (facts.kind) {
    case Kind::JpegWhole: return output + pixels * facts.components * 2;
    case Kind::PngWhole: return output + pixels * facts.components;
    // Qt's 32-bit decode, its 24-bit copy and libvips' copy of that.
    case Kind::Bmp: return output + pixels * 10;
    case Kind::Tiff: return output;
    // libheif's decoded planes (colour and alpha, up to four at full
    // resolution) and the interleaved copy libvips reads from.
    case Kind::Heif: return output + pixels * facts.sampleBytes * 8;
    // The whole file and the whole decoded canvas.
    case Kind::Webp: return output + facts.fileBytes + pixels * facts.components;
    default: return output + facts.width * facts.components * StripRows;
    }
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
                    .arg(kDecodeHardLimit / MiB));
}

} // namespace vindrel
