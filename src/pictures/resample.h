#pragma once

#include "base/rgbimage.h"
#include "pictures/fit.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vindrel {

// The Lanczos 3 taps of every output pixel along one axis. A source frame of
// frameSize pixels holds extent pixels of picture, starting at its first
// pixel. extent may be fractional and may differ from frameSize by up to a
// pixel: a JPEG of side s decoded at 1/k holds s / k pixels of picture,
// which libjpeg rounds up (the last pixel partly padding) and libvips
// rounds down (the last part-pixel dropped). Output pixel i is centred on source position
// (i + 0.5) * extent / out, so the whole picture, and nothing else, is
// spread over the whole output, as a full-size decode would be. Reducing
// widens the kernel by the reduction factor so the result is anti-aliased;
// taps falling outside the frame repeat its edge pixel.
//
// Weights are fixed point, kOne standing for 1, and each pixel's weights
// add up to exactly kOne, so flat areas stay exactly flat.
class Lanczos3Axis {
public:
    static constexpr int kWeightBits = 14;
    static constexpr int kOne = 1 << kWeightBits;

    Lanczos3Axis(int frameSize, double extent, int out);

    int size() const { return int(mFirst.size()); }
    int first(int i) const { return mFirst[i]; }
    int count(int i) const { return mCount[i]; }
    // maxCount() weights, zero past count(i).
    const std::int16_t *weights(int i) const { return mWeights.data() + std::size_t(i) * mStride; }
    // The largest count of any output pixel, rounded up to an even number.
    int maxCount() const { return mMaxCount; }

private:
    std::vector<int> mFirst;
    std::vector<int> mCount;
    std::vector<std::int16_t> mWeights; // mStride per output pixel
    int mStride = 0;                    // room for the most taps the kernel can reach
    int mMaxCount = 0;
};

// Hands out row y of an 8-bit RGB source frame (frameW * 3 bytes). Rows are
// asked for in increasing order, each once; the pointer need stay valid only
// until the next call. nullptr stops the resample (a read error).
using RgbRowSource = std::function<const std::uint8_t *(int y)>;

// Writes the next count rows of an 8-bit RGB source frame (frameW * 3 bytes
// each) into rows, as a decoder writes rows where it is told to. Rows are
// asked for in increasing order, each once. False stops the resample (a
// read error).
using RgbRowFill = std::function<bool(std::uint8_t **rows, int count)>;

// Bits of fraction the vertical pass keeps for the horizontal one.
constexpr int kColumnBits = 6;

// Resamples an 8-bit RGB frame of frameW x frameH pixels, of which
// extentW x extentH are picture (see Lanczos3Axis), to exactly target,
// separably: the vertical pass first, on a small window of rows, keeping
// kColumnBits bits of fraction for the horizontal pass, which rounds to the
// nearest level. The arithmetic is integer, so every machine gives the same
// bytes whichever vector instructions it has. Returns an empty image when
// the source failed.
RgbImage resampleLanczos3(int frameW, int frameH, double extentW, double extentH, Size target,
                          const RgbRowSource &rowAt);
// The same, the source writing its rows straight into the resampler's own
// buffer instead of handing them out to be copied.
RgbImage resampleLanczos3(int frameW, int frameH, double extentW, double extentH, Size target, const RgbRowFill &fill);

// The widest vector instructions the resampler uses. Every level gives the
// same bytes; the widest the machine has is used unless a test narrows it.
enum class ResampleVectors { Plain, Sse2, Avx2 };
ResampleVectors resampleVectors();
// Narrows (or widens back, up to what the machine has) the level.
void setResampleVectors(ResampleVectors vectors);

} // namespace vindrel
