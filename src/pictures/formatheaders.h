#pragma once

#include "pictures/photoformat.h"

#include <cstdint>

namespace vindrel {

class InputFile;

// What each photo format's own file knows of its headers: how its content
// starts, what is checked before its decoder sees it, and its decode facts.
// Only the format table (photoformat.cpp) uses them.

bool isJpegStart(const unsigned char *bytes, std::int64_t n);
DecodeFacts jpegFacts(const InputFile &file);

bool isPngStart(const unsigned char *bytes, std::int64_t n);
QString pngRefusal(const InputFile &file);
DecodeFacts pngFacts(const InputFile &file);

bool isTiffStart(const unsigned char *bytes, std::int64_t n);
DecodeFacts tiffFacts(const InputFile &file);

bool isBmpStart(const unsigned char *bytes, std::int64_t n);
DecodeFacts bmpFacts(const InputFile &file);

bool isHeifStart(const unsigned char *bytes, std::int64_t n);
QString heifRefusal(const InputFile &file);
DecodeFacts heifFacts(const InputFile &file);

bool isWebpStart(const unsigned char *bytes, std::int64_t n);
QString webpRefusal(const InputFile &file);
DecodeFacts webpFacts(const InputFile &file);

} // namespace vindrel
