#include "base/inputfile.h"
#include "pictures/formatheaders.h"
#include "pictures/jpegdecoder.h"

namespace vindrel {

bool isJpegStart(const unsigned char *b, std::int64_t n)
{
    return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// The header as libjpeg reads it, up to the first scan, whatever it warns
// about on the way (stray bytes before a marker): libvips' loader decodes
// such a file all the same.
DecodeFacts jpegFacts(const InputFile &file, VipsImage *)
{
    return JpegDecoder::readLeniently(file).facts;
}

} // namespace vindrel
