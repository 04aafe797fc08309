#include "base/byteorder.h"
#include "base/inputfile.h"
#include "pictures/formatheaders.h"

#include <cstring>

namespace vindrel {

// A RIFF container of the WEBP kind.
bool isWebpStart(const unsigned char *b, std::int64_t n)
{
    return n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0;
}

// A file whose RIFF container runs past its end is cut.
QString webpRefusal(const InputFile &file)
{
    unsigned char header[8];
    if (file.readAt(0, header, sizeof header) != sizeof header ||
        std::int64_t(littleEndian32(header + 4)) + 8 > file.size())
        return QStringLiteral("файл WebP обрезан: его данные выходят за конец файла");
    return {};
}

// The canvas size from the first chunk: the extended header's, or the
// lossy or lossless frame's own. The decoder holds the whole file and the
// whole decoded canvas.
DecodeFacts webpFacts(const InputFile &file)
{
    unsigned char b[30] = {};
    const std::int64_t n = file.readAt(0, b, sizeof b);
    if (n < 25) // the shortest header: a lossless frame's
        return {};
    DecodeFacts facts;
    facts.kind = DecodeFacts::Kind::Webp;
    facts.components = 4;
    facts.fileBytes = std::int64_t(littleEndian32(b + 4)) + 8;
    if (std::memcmp(b + 12, "VP8X", 4) == 0 && n >= 30) {
        facts.width = std::int64_t(littleEndian24(b + 24)) + 1;
        facts.height = std::int64_t(littleEndian24(b + 27)) + 1;
    } else if (std::memcmp(b + 12, "VP8 ", 4) == 0 && n >= 30) {
        facts.width = littleEndian16(b + 26) & 0x3FFF;
        facts.height = littleEndian16(b + 28) & 0x3FFF;
    } else if (std::memcmp(b + 12, "VP8L", 4) == 0) {
        const std::uint32_t bits = littleEndian32(b + 21);
        facts.width = std::int64_t(bits & 0x3FFF) + 1;
        facts.height = std::int64_t(bits >> 14 & 0x3FFF) + 1;
    } else {
        return {};
    }
    return facts;
}

} // namespace vindrel
