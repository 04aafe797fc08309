#pragma once

#include "base/rgbimage.h"

#include <cstdint>
#include <vector>

namespace vindrel {

// Encodes the picture in memory as a quality-100 baseline JPEG file with
// libjpeg: every quantisation entry 1, YCbCr with 4:2:0 sampling, the
// floating-point DCT, the standard Huffman tables, and a plain JFIF 1.01
// header (density unit 0, 1 x 1, no thumbnail) with no other marker, so the
// output carries nothing but the pixels. Rows are fed top first straight
// from the picture. Throws Error for an empty picture or an encoder failure.
std::vector<std::uint8_t> encodeJpeg(const RgbImage &image);

} // namespace vindrel
