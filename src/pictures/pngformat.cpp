#include "pictures/pngformat.h"

#include "base/byteorder.h"
#include "base/inputfile.h"
#include "pictures/formatheaders.h"

#include <cstring>
#include <vips/vips.h>

namespace vindrel {

bool isPngStart(const unsigned char *b, std::int64_t n)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::memcmp(b, signature, 8) == 0;
}

bool pngChunksFitFile(std::int64_t fileSize,
                      const std::function<bool(std::int64_t offset, unsigned char *header)> &readHeader, bool wholeFile)
{
    std::int64_t offset = 8; // after the signature
    unsigned char header[8];
    while (offset + 8 <= fileSize) {
        if (!readHeader(offset, header))
            return false;
        const std::uint32_t length = bigEndian32(header);
        if (length > 0x7FFFFFFFu) // beyond what a PNG chunk may hold
            return false;
        const bool imageData = std::memcmp(header + 4, "IDAT", 4) == 0;
        if (std::memcmp(header + 4, "IEND", 4) == 0 || (imageData && !wholeFile))
            return true;
        const std::int64_t next = offset + 12 + std::int64_t(length);
        if (next > fileSize)
            return imageData;
        offset = next;
    }
    return true;
}

// The chunks before the image data must fit the file; the decoder stops
// reading at the end of the image data, so what follows it is never given
// memory.
QString pngRefusal(const InputFile &file)
{
    const auto readHeader = [&file](std::int64_t offset, unsigned char *header) {
        return file.readAt(offset, header, 8) == 8;
    };
    if (!pngChunksFitFile(file.size(), readHeader, false))
        return QStringLiteral("файл PNG повреждён: блок данных выходит за конец файла");
    return {};
}

// As libvips' loader (libpng) decodes it: a palette comes out as RGB, or
// RGBA when it has transparency, and so does any picture with a tRNS chunk.
// An interlaced PNG is held whole; any other is read a few rows at a time.
DecodeFacts pngFacts(const InputFile &, VipsImage *header)
{
    int interlaced = 0;
    if (header && vips_image_get_typeof(header, "interlaced"))
        vips_image_get_int(header, "interlaced", &interlaced);
    return loaderFacts(header, interlaced ? DecodeFacts::Kind::PngWhole : DecodeFacts::Kind::PngRows);
}

} // namespace vindrel
