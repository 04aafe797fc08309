#pragma once

#include "base/rgbimage.h"

#include <cstdint>
#include <vector>

namespace vindrel {

// Encodes the picture in memory as an 8-bit RGB PNG file with libpng at its
// default compression, not interlaced, with no chunk beyond IHDR, IDAT and
// IEND. Throws Error for an empty picture or an encoder failure.
std::vector<std::uint8_t> encodePng(const RgbImage &image);

} // namespace vindrel
