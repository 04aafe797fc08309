#include "base/byteorder.h"
#include "base/inputfile.h"
#include "pictures/formatheaders.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

// The primary picture as libvips' loader (libheif) reads it, wherever its
// boxes lie in the file: its size, its bands (an alpha band when it has one)
// and its sample size (2 bytes deeper than 8 bits). libheif decodes the
// picture whole into planes and then into an interleaved copy.
DecodeFacts heifFacts(const InputFile &, VipsImage *header)
{
    return loaderFacts(header, DecodeFacts::Kind::Heif);
}

} // namespace vindrel
