#include "pipeline/decodecost.h"

#include "base/error.h"
#include "pictures/filename.h"
#include "pictures/photofile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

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
        : mFd(::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~HeaderFile()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    HeaderFile(const HeaderFile &) = delete;
    HeaderFile &operator=(const HeaderFile &) = delete;
    bool read(std::int64_t offset, unsigned char *into, int size) const { return readUpTo(offset, into, size) == size; }
    // Reads what there is of size bytes at offset; -1 on failure.
    std::int64_t readUpTo(std::int64_t offset, unsigned char *into, std::int64_t size) const
    {
        return mFd >= 0 ? ::pread(mFd, into, size_t(size), off_t(offset)) : -1;
    }

private:
    int mFd;
};

unsigned big16(const unsigned char *b)
{
    return unsigned(b[0]) << 8 | b[1];
}
std::uint32_t big32(const unsigned char *b)
{
    return std::uint32_t(big16(b)) << 16 | big16(b + 2);
}
std::uint32_t little24(const unsigned char *b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16;
}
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

// The canvas size from the first chunk: the extended header's, or the
// lossy or lossless frame's own.
DecodeFacts webpFacts(const HeaderFile &file)
{
    unsigned char b[30] = {};
    const std::int64_t n = file.readUpTo(0, b, sizeof b);
    if (n < 25) // the shortest header: a lossless frame's
        return {};
    DecodeFacts facts;
    facts.kind = Kind::Webp;
    facts.components = 4;
    facts.fileBytes = std::int64_t(std::uint32_t(little32(b + 4))) + 8;
    if (std::memcmp(b + 12, "VP8X", 4) == 0 && n >= 30) {
        facts.width = std::int64_t(little24(b + 24)) + 1;
        facts.height = std::int64_t(little24(b + 27)) + 1;
    } else if (std::memcmp(b + 12, "VP8 ", 4) == 0 && n >= 30) {
        facts.width = (b[26] | b[27] << 8) & 0x3FFF;
        facts.height = (b[28] | b[29] << 8) & 0x3FFF;
    } else if (std::memcmp(b + 12, "VP8L", 4) == 0) {
        const std::uint32_t bits = std::uint32_t(little32(b + 21));
        facts.width = std::int64_t(bits & 0x3FFF) + 1;
        facts.height = std::int64_t(bits >> 14 & 0x3FFF) + 1;
    } else {
        return {};
    }
    return facts;
}

// One ISO-BMFF box: its type and where its content lies within the bytes read.
struct Box {
    char type[4];
    std::int64_t content, end;
};

// The box at offset, within end; false when its header does not fit.
bool boxAt(const unsigned char *b, std::int64_t offset, std::int64_t end, Box &box)
{
    if (offset + 8 > end)
        return false;
    std::int64_t size = big32(b + offset);
    std::memcpy(box.type, b + offset + 4, 4);
    box.content = offset + 8;
    if (size == 1) { // a 64-bit size follows
        if (offset + 16 > end)
            return false;
        size = std::int64_t(big32(b + offset + 8)) << 32 | big32(b + offset + 12);
        box.content += 8;
    } else if (size == 0) { // up to the end
        size = end - offset;
    }
    if (size < box.content - offset)
        return false;
    box.end = std::min(end, offset + size);
    return true;
}

// The first box of type among the boxes between offset and end.
bool findBox(const unsigned char *b, std::int64_t offset, std::int64_t end, const char *type, Box &found)
{
    Box box;
    for (; boxAt(b, offset, end, box); offset = box.end) {
        if (std::memcmp(box.type, type, 4) == 0) {
            found = box;
            return true;
        }
        if (box.end <= offset)
            return false;
    }
    return false;
}

// The largest picture among the image properties of the meta box (the
// primary picture, or the grid its tiles make up, is the largest one that
// is decoded) and the deepest sample it declares. The meta box comes before
// the coded data in a picture file, so the first bytes hold it.
DecodeFacts heifFacts(const HeaderFile &file)
{
    constexpr std::int64_t kHeadBytes = 1 << 20;
    std::vector<unsigned char> b(kHeadBytes);
    const std::int64_t n = file.readUpTo(0, b.data(), kHeadBytes);
    Box meta, iprp, ipco;
    if (n <= 0 || !findBox(b.data(), 0, n, "meta", meta) || meta.content + 4 > meta.end ||
        !findBox(b.data(), meta.content + 4, meta.end, "iprp", iprp) ||
        !findBox(b.data(), iprp.content, iprp.end, "ipco", ipco))
        return {};
    DecodeFacts facts;
    facts.kind = Kind::Heif;
    facts.components = 4;
    Box property;
    for (std::int64_t at = ipco.content; boxAt(b.data(), at, ipco.end, property) && property.end > at;
         at = property.end) {
        const unsigned char *p = b.data() + property.content;
        const std::int64_t length = property.end - property.content;
        if (std::memcmp(property.type, "ispe", 4) == 0 && length >= 12) {
            // Far beyond any limit already; capped so that products stay in range.
            constexpr std::int64_t kSideCap = std::int64_t(1) << 24;
            const std::int64_t width = std::min<std::int64_t>(big32(p + 4), kSideCap);
            const std::int64_t height = std::min<std::int64_t>(big32(p + 8), kSideCap);
            if (width * height > facts.width * facts.height) {
                facts.width = width;
                facts.height = height;
            }
        } else if (std::memcmp(property.type, "pixi", 4) == 0 && length >= 5) {
            for (std::int64_t channel = 0; channel < p[4] && 5 + channel < length; ++channel)
                if (p[5 + channel] > 8)
                    facts.sampleBytes = 2;
        }
    }
    if (facts.width == 0)
        return {};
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
    // The format as the loader tells it, so the estimate is of the decoder that runs.
    std::array<unsigned char, 64> magic{};
    switch (photoFormatOfBytes(magic.data(), file.readUpTo(0, magic.data(), std::int64_t(magic.size())))) {
    case PhotoFormat::Jpeg: return jpegFacts(file);
    case PhotoFormat::Png: return pngFacts(file);
    case PhotoFormat::Bmp: return bmpFacts(file);
    case PhotoFormat::Tiff: return tiffFacts();
    case PhotoFormat::Heif: return heifFacts(file);
    case PhotoFormat::Webp: return webpFacts(file);
    case PhotoFormat::Unknown: break;
    }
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
