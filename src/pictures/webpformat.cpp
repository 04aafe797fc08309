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

// The canvas as libvips' loader (libwebp's demuxer) reads it. The decoder
// holds the whole file and decodes the whole canvas.
DecodeFacts webpFacts(const InputFile &file, VipsImage *header)
{
    DecodeFacts facts = loaderFacts(header, DecodeFacts::Kind::Webp);
    if (facts.kind != DecodeFacts::Kind::Unknown)
        facts.fileBytes = file.size();
    return facts;
}

} // namespace vindrel
