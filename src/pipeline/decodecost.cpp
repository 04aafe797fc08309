#include "pipeline/decodecost.h"

#include "pictures/error.h"
#include "pictures/filename.h"

#include <array>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace vindrel {

namespace {

using Kind = DecodeFacts::Kind;

// Rows of the widest buffers a strip-wise decoder and the reduce after it
// hold at once, with room to spare.
constexpr std::int64_t StripRows = 64;

// A file opened for reading its header, closed when it goes out of scope.
class HeaderFile {
public:
    explicit HeaderFile(const QString &path)
        : mFd(::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~HeaderFile()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    HeaderFile(const HeaderFile &) = delete;
    HeaderFile &operator=(const HeaderFile &) = delete;
    bool read(std::int64_t offset, unsigned char *into, int size) const
    {
        return mFd >= 0 && ::pread(mFd, into, size_t(size), off_t(offset)) == size;
    }

private:
    int mFd;
};

unsigned big16(const unsigned char *b) { return unsigned(b[0]) << 8 | b[1]; }
std::uint32_t big32(const unsigned char *b) { return std::uint32_t(big16(b)) << 16 | big16(b + 2); }
std::int32_t little32(const unsigned char *b)
{
    return std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                        std::uint32_t(b[3]) << 24);
}

// Walks the JPEG markers up to the first scan: the frame gives the size and
// whether it is progressive; a first scan without every component means a
// multi-scan file, which the decoder also buffers whole.
DecodeFacts jpegFacts(const HeaderFile &file)
{
    DecodeFacts facts;
    std::int64_t offset = 2;
    unsigned char b[8];
    bool progressive = false;
    for (int segments = 0; segments < 1000 && file.read(offset, b, 4); ++segments) {
        if (b[0] != 0xFF)
            return {};
        if (b[1] == 0xFF) { // fill byte
            ++offset;
            continue;
        }
        const unsigned marker = b[1], length = big16(b + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!file.read(offset + 4, b, 6))
                return {};
            facts.height = big16(b + 1);
            facts.width = big16(b + 3);
            facts.components = b[5];
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        } else if (marker == 0xDA) {
            if (facts.width == 0 || !file.read(offset + 4, b, 1))
                return {};
            const bool allInFirstScan = b[0] >= facts.components;
            facts.kind = progressive || !allInFirstScan ? Kind::JpegWhole : Kind::JpegSequential;
            return facts;
        }
        offset += 2 + length;
    }
    return {};
}

DecodeFacts pngFacts(const HeaderFile &file)
{
    std::array<unsigned char, 13> ihdr{};
    if (!file.read(16, ihdr.data(), int(ihdr.size())))
        return {};
    DecodeFacts facts;
    facts.width = big32(ihdr.data());
    facts.height = big32(ihdr.data() + 4);
    const int depth = ihdr[8], colourType = ihdr[9];
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    facts.components = channels * (depth == 16 ? 2 : 1);
    facts.kind = ihdr[12] == 1 ? Kind::PngWhole : Kind::PngRows;
    return facts;
}

// The size from the info header after the 14-byte file header: an OS/2 1.x
// header (12 bytes long) holds it in 16-bit fields, every later one in 32-bit
// fields (a negative height meaning rows stored top first).
DecodeFacts bmpFacts(const HeaderFile &file)
{
    unsigned char b[12];
    if (!file.read(14, b, 12))
        return {};
    DecodeFacts facts;
    facts.kind = Kind::Bmp;
    if (little32(b) == 12) {
        facts.width = b[4] | b[5] << 8;
        facts.height = b[6] | b[7] << 8;
    } else {
        facts.width = std::abs(std::int64_t(little32(b + 4)));
        facts.height = std::abs(std::int64_t(little32(b + 8)));
    }
    return facts;
}

// TIFF is read a strip or a tile row at a time; its size is not needed for
// a bound that small.
DecodeFacts tiffFacts()
{
    DecodeFacts facts;
    facts.kind = Kind::Tiff;
    return facts;
}

} // namespace

DecodeFacts decodeFactsOf(const QString &path)
{
    const HeaderFile file(path);
    unsigned char magic[4] = {};
    if (!file.read(0, magic, 4))
        return {};
    if (magic[0] == 0xFF && magic[1] == 0xD8)
        return jpegFacts(file);
    if (magic[0] == 0x89 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G')
        return pngFacts(file);
    if (magic[0] == 'B' && magic[1] == 'M')
        return bmpFacts(file);
    if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'))
        return tiffFacts();
    return {};
}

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
