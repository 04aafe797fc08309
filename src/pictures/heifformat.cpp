#include "base/byteorder.h"
#include "base/inputfile.h"
#include "pictures/formatheaders.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace vindrel {

namespace {

// The ISO-BMFF brands of still pictures and picture sequences whose primary
// image libheif decodes (HEVC and AV1 coded alike).
bool isHeifBrand(const unsigned char *brand)
{
    static const char *const brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                         "hevx", "mif1", "msf1", "avif", "avis"};
    return std::any_of(std::begin(brands), std::end(brands),
                       [brand](const char *known) { return std::memcmp(brand, known, 4) == 0; });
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
    std::int64_t size = bigEndian32(b + offset);
    std::memcpy(box.type, b + offset + 4, 4);
    box.content = offset + 8;
    if (size == 1) { // a 64-bit size follows
        if (offset + 16 > end)
            return false;
        size = std::int64_t(bigEndian32(b + offset + 8)) << 32 | bigEndian32(b + offset + 12);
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

// True when the top-level boxes of the file (ftyp, meta, mdat and the like)
// all end within it.
bool boxesFit(const InputFile &file)
{
    const std::int64_t fileSize = file.size();
    std::int64_t offset = 0;
    unsigned char header[16];
    // Every box takes 8 bytes at least; past a thousand the decoder judges.
    for (int boxes = 0; boxes < 1000 && offset + 8 <= fileSize; ++boxes) {
        if (file.readAt(offset, header, sizeof header) < 8)
            return false;
        std::int64_t size = std::int64_t(bigEndian32(header));
        if (size == 0) // the last box, up to the end of the file
            return true;
        if (size == 1) {
            if (offset + 16 > fileSize)
                return false;
            size = std::int64_t(bigEndian32(header + 8)) << 32 | std::int64_t(bigEndian32(header + 12));
        }
        if (size < 8 || size > fileSize - offset)
            return false;
        offset += size;
    }
    return true;
}

} // namespace

// A file that starts with an ftyp box whose major brand or one of its
// compatible brands (as far as the n bytes read hold them) is a HEIF one.
bool isHeifStart(const unsigned char *b, std::int64_t n)
{
    if (n < 16 || std::memcmp(b + 4, "ftyp", 4) != 0)
        return false;
    const std::int64_t boxSize = bigEndian32(b);
    if (boxSize < 16)
        return false;
    if (isHeifBrand(b + 8))
        return true;
    // Brands follow the major brand and its 4-byte minor version.
    for (std::int64_t at = 16; at + 4 <= std::min(boxSize, n); at += 4)
        if (isHeifBrand(b + at))
            return true;
    return false;
}

// libheif reads a cut file's missing coded data as a failed seek, which says
// nothing of the cause: a file whose boxes run past its end is refused first.
QString heifRefusal(const InputFile &file)
{
    if (!boxesFit(file))
        return QStringLiteral("файл HEIF обрезан: его данные выходят за конец файла");
    return {};
}

// The largest picture among the image properties of the meta box (the
// primary picture, or the grid its tiles make up, is the largest one that
// is decoded) and the deepest sample it declares. The meta box comes before
// the coded data in a picture file, so the first bytes hold it. libheif
// decodes the picture whole into planes and then into an interleaved copy.
DecodeFacts heifFacts(const InputFile &file)
{
    constexpr std::int64_t kHeadBytes = 1 << 20;
    std::vector<unsigned char> b(kHeadBytes);
    const std::int64_t n = file.readAt(0, b.data(), kHeadBytes);
    Box meta, iprp, ipco;
    if (n <= 0 || !findBox(b.data(), 0, n, "meta", meta) || meta.content + 4 > meta.end ||
        !findBox(b.data(), meta.content + 4, meta.end, "iprp", iprp) ||
        !findBox(b.data(), iprp.content, iprp.end, "ipco", ipco))
        return {};
    DecodeFacts facts;
    facts.kind = DecodeFacts::Kind::Heif;
    facts.components = 4;
    Box property;
    for (std::int64_t at = ipco.content; boxAt(b.data(), at, ipco.end, property) && property.end > at;
         at = property.end) {
        const unsigned char *p = b.data() + property.content;
        const std::int64_t length = property.end - property.content;
        if (std::memcmp(property.type, "ispe", 4) == 0 && length >= 12) {
            // Far beyond any limit already; capped so that products stay in range.
            constexpr std::int64_t kSideCap = std::int64_t(1) << 24;
            const std::int64_t width = std::min<std::int64_t>(bigEndian32(p + 4), kSideCap);
            const std::int64_t height = std::min<std::int64_t>(bigEndian32(p + 8), kSideCap);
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

} // namespace vindrel
