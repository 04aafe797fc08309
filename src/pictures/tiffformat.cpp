#include "pictures/formatheaders.h"

namespace vindrel {

// Either byte order, classic TIFF or BigTIFF.
bool isTiffStart(const unsigned char *b, std::int64_t n)
{
    return n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

// TIFF is read a strip or a tile row at a time; its size is not needed for
// a bound that small.
DecodeFacts tiffFacts(const InputFile &, VipsImage *)
{
    DecodeFacts facts;
    facts.kind = DecodeFacts::Kind::Tiff;
    return facts;
}

} // namespace vindrel
