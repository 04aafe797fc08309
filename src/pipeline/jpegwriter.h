#pragma once

#include "base/rgbimage.h"

#include <cstdint>
#include <vector>

namespace vindrel {

// How a JPEG file is coded beyond what every file shares. The defaults give
// the quality-100 baseline file; optimised Huffman tables and progressive
// scans change the file's size, never its decoded pixels.
struct JpegCoding {
    int quality = 100;        // 1 to 100: the standard tables scaled as libjpeg scales them
    bool optimize = false;    // Huffman tables made for the picture instead of the standard ones
    bool progressive = false; // libjpeg's standard progressive scans (always with optimised tables)

    bool operator==(const JpegCoding &) const = default;
};

// The qualities a JPEG file may be coded at.
inline constexpr int kMinJpegQuality = 1;
inline constexpr int kMaxJpegQuality = 100;

// Encodes the picture in memory as a JPEG file with libjpeg: YCbCr with 4:2:0
// sampling, the floating-point DCT, the quantisation tables of the coding's
// quality (limited to baseline values; at 100 every entry is 1), and a plain
// JFIF 1.01 header (density unit 0, 1 x 1, no thumbnail) with no other
// marker, so the output carries nothing but the pixels. By default the
// Huffman tables are the standard ones and the file is baseline: the
// quality-100 file this program has always written. Rows are fed top first
// straight from the picture. Throws Error for an empty picture, a quality
// outside 1 to 100 or an encoder failure.
std::vector<std::uint8_t> encodeJpeg(const RgbImage &image, const JpegCoding &coding = {});

} // namespace vindrel
