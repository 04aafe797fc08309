#pragma once

#include "pictures/photoformat.h"

#include <cstdint>

namespace vindrel {

class InputFile;

// What each photo format's own file knows of its headers: how its content
// starts, what is checked before its decoder sees it, and its decode facts.
// Only the format table (photoformat.cpp) uses them. The facts of a format
// libvips decodes come from the header its loader read.

// The size and the decoded samples of the image a libvips loader opened for
// the header, as facts of kind; Kind::Unknown when there is none.
DecodeFacts loaderFacts(VipsImage *header, DecodeFacts::Kind kind);

bool isJpegStart(const unsigned char *bytes, std::int64_t n);
DecodeFacts jpegFacts(const InputFile &file, VipsImage *header);

bool isPngStart(const unsigned char *bytes, std::int64_t n);
QString pngRefusal(const InputFile &file);
DecodeFacts pngFacts(const InputFile &file, VipsImage *header);

bool isTiffStart(const unsigned char *bytes, std::int64_t n);
DecodeFacts tiffFacts(const InputFile &file, VipsImage *header);

bool isBmpStart(const unsigned char *bytes, std::int64_t n);
DecodeFacts bmpFacts(const InputFile &file, VipsImage *header);

bool isHeifStart(const unsigned char *bytes, std::int64_t n);
QString heifRefusal(const InputFile &file);
DecodeFacts heifFacts(const InputFile &file, VipsImage *header);

bool isWebpStart(const unsigned char *bytes, std::int64_t n);
QString webpRefusal(const InputFile &file);
DecodeFacts webpFacts(const InputFile &file, VipsImage *header);

} // namespace vindrel
