#pragma once

#include "base/rgbimage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vindrel {

// The lowest quality a size cap may take a JPEG file down to; a photo that
// does not fit even there fails.
inline constexpr int kLowestCapQuality = 30;

// A file that fits under a cap, and what finding it took.
struct CappedFile {
    std::vector<std::uint8_t> bytes;
    int quality = 0;
    int encodes = 0;                                 // files encoded to find it, this one included
    std::vector<std::pair<int, std::int64_t>> tries; // the qualities encoded, in turn, and their sizes
};

// The steepness of the size curve (see predictedSize) that photos typically
// have: measured on camera photos at 1000 to 2000 pixels, between about 0.6
// and 0.75 in the middle qualities, steeper for fine grain.
inline constexpr double kTypicalCapSteepness = 0.67;

// The file size a JPEG picture is predicted to have at quality, from its size
// at a known quality and the curve's steepness alpha: the size falls as a
// power of (scale + 8), where scale is libjpeg's scaling of the standard
// tables for the quality (5000 / q below 50, 200 - 2q from 50 up) and 8
// stands for the part of the file that no table touches.
double predictedSize(int quality, int knownQuality, double knownSize, double alpha);

// The steepness through two qualities' sizes; fallback when they cannot tell
// (the same quality, or sizes that do not fall with the scale).
double steepnessBetween(int qualityA, double sizeA, int qualityB, double sizeB, double fallback);

struct JpegCoding;

// The steepness of the picture's size curve between coding's quality and
// quality, measured on a sample of it: every eighth band of 16 rows (one row
// of 4:2:0 blocks), whose blocks code as they do in the whole picture, in an
// eighth of the time, with the headers' bytes left out. The typical
// steepness for a picture too low to sample (under 512 rows).
double measuredSteepness(const RgbImage &picture, const JpegCoding &coding, int quality);

// The highest quality up to top (and no lower than kLowestCapQuality; top
// alone when it is lower) whose
// file encode gives is at most maxBytes, found by prediction rather than
// search: the first file is encoded at top (it is the answer when it fits);
// a curve through its size, of the steepness measured on a sample of the
// picture (steepness) or else a typical one, predicts the quality that fits
// 1 % under the cap, and the curve through the two files nearest the
// cap on either side corrects it, at most twice: four encodes at most once
// one fits (fewer when a file and the next quality's straddle the cap).
// While none fits the corrections go on, aiming lower each time, up to five
// encodes and then the lowest quality. Of the files that fit the one of
// highest quality is taken; nullopt when even the lowest quality does not
// fit. encode(quality) gives the whole file at that quality, metadata
// included; it may throw, and the error goes through. steepness, when given,
// is asked once, when the cap binds, with the quality the typical curve
// predicts, for the picture's own steepness between top and that quality
// (measured cheaply, on a sample of the picture); the first prediction then
// follows the curve of that steepness.
std::optional<CappedFile> fitUnderCap(int top, std::int64_t maxBytes,
                                      const std::function<std::vector<std::uint8_t>(int quality)> &encode,
                                      const std::function<double(int quality)> &steepness = {});

} // namespace vindrel
