#include "pictures/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vindrel {

namespace {

double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

std::uint8_t toByte(float value)
{
    const int rounded = int(value + 0.5f);
    return std::uint8_t(std::clamp(rounded, 0, 255));
}

} // namespace

Lanczos3Axis::Lanczos3Axis(int frameSize, double extent, int out)
{
    const double scale = extent / out;
    const double widen = std::max(1.0, scale);
    const double support = 3.0 * widen;
    mStride = 2 * int(std::ceil(support)) + 1;
    mFirst.resize(out);
    mCount.resize(out);
    mWeights.assign(std::size_t(out) * mStride, 0.0f);
    std::vector<double> folded(mStride);
    for (int i = 0; i < out; ++i) {
        // Source pixel j covers [j, j + 1): its centre is j + 0.5.
        const double centre = (i + 0.5) * scale;
        const int lo = int(std::ceil(centre - support - 0.5));
        const int hi = int(std::floor(centre + support - 0.5));
        const int first = std::clamp(lo, 0, frameSize - 1);
        const int last = std::clamp(hi, 0, frameSize - 1);
        std::fill(folded.begin(), folded.end(), 0.0);
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / widen);
            folded[std::clamp(j, 0, frameSize - 1) - first] += w;
            sum += w;
        }
        mFirst[i] = first;
        mCount[i] = last - first + 1;
        float *weights = mWeights.data() + std::size_t(i) * mStride;
        for (int t = 0; t < mCount[i]; ++t)
            weights[t] = float(folded[t] / sum);
    }
}

namespace {

// Vectors of floats that GCC and Clang map onto whatever SIMD registers the
// target has (or onto plain scalars); each lane is computed exactly as the
// scalar arithmetic would, so the result is the same on every machine.
using Float4 = float __attribute__((vector_size(16)));

template <typename Vector> Vector load(const float *p)
{
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Rows are padded to a multiple of this many floats, so that the loops
// below work in whole vectors.
constexpr std::size_t kBlock = 16;

void store(float *p, Float4 v)
{
    std::memcpy(p, &v, sizeof v);
}

// column[i] = the sum over t of weights[t] * rows[t][i], added in tap order:
// four taps a pass, bracketed as one tap a pass would add them, so the sums
// are the same while the column is read and written a quarter as often.
// size is a multiple of kBlock.
void sumRows(const float *const *rows, const float *weights, int count, std::size_t size, float *column)
{
    std::fill(column, column + size, 0.0f);
    int t = 0;
    for (; t + 4 <= count; t += 4) {
        const float w0 = weights[t], w1 = weights[t + 1], w2 = weights[t + 2], w3 = weights[t + 3];
        const float *r0 = rows[t], *r1 = rows[t + 1], *r2 = rows[t + 2], *r3 = rows[t + 3];
        for (std::size_t i = 0; i < size; i += 4)
            store(column + i, (((load<Float4>(column + i) + w0 * load<Float4>(r0 + i)) + w1 * load<Float4>(r1 + i)) +
                               w2 * load<Float4>(r2 + i)) +
                                  w3 * load<Float4>(r3 + i));
    }
    for (; t < count; ++t) {
        const float w = weights[t];
        const float *row = rows[t];
        for (std::size_t i = 0; i < size; i += 4)
            store(column + i, load<Float4>(column + i) + w * load<Float4>(row + i));
    }
}

// Widens a row of bytes to floats, in fixed blocks like sumRows.
void toFloats(const std::uint8_t *__restrict bytes, std::size_t size, float *__restrict floats)
{
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock)
        for (std::size_t j = i; j < i + kBlock; ++j)
            floats[j] = bytes[j];
    for (; i < size; ++i)
        floats[i] = bytes[i];
}

// Resamples one row across. pixels holds the row as four floats a pixel (the
// fourth unused) followed by across.maxCount() pixels of zeros, so every
// output pixel takes the same number of taps: the ones past its own count
// have zero weight and add exactly nothing, and the four channels of a tap
// are one vector operation.
void sumAcross(const float *pixels, const Lanczos3Axis &across, std::uint8_t *out)
{
    const int taps = across.maxCount();
    for (int x = 0; x < across.size(); ++x) {
        const float *weights = across.weights(x);
        const float *p = pixels + std::size_t(across.first(x)) * 4;
        Float4 sum{};
        for (int t = 0; t < taps; ++t, p += 4)
            sum += weights[t] * load<Float4>(p);
        out[3 * x] = toByte(sum[0]);
        out[3 * x + 1] = toByte(sum[1]);
        out[3 * x + 2] = toByte(sum[2]);
    }
}

} // namespace

RgbImage resampleLanczos3(int frameW, int frameH, double extentW, double extentH, Size target,
                          const RgbRowSource &rowAt)
{
    const Lanczos3Axis across(frameW, extentW, target.width);
    const Lanczos3Axis down(frameH, extentH, target.height);
    const std::size_t rowValues = std::size_t(frameW) * 3;
    const std::size_t paddedValues = (rowValues + kBlock - 1) / kBlock * kBlock;
    // The rows one output row needs are consecutive and their window only
    // moves down, so the last maxCount() rows read are always enough.
    const int ringRows = down.maxCount();
    std::vector<float> ring(paddedValues * ringRows);
    std::vector<const float *> rows(ringRows);
    std::vector<float> column(paddedValues);
    std::vector<float> padded((std::size_t(frameW) + across.maxCount()) * 4, 0.0f);
    RgbImage result(target.width, target.height);
    int read = 0;
    for (int y = 0; y < target.height; ++y) {
        const int first = down.first(y);
        const int count = down.count(y);
        for (; read < first + count; ++read) {
            const std::uint8_t *source = rowAt(read);
            if (!source)
                return {};
            float *slot = ring.data() + paddedValues * (read % ringRows);
            toFloats(source, rowValues, slot);
        }
        for (int t = 0; t < count; ++t)
            rows[t] = ring.data() + paddedValues * ((first + t) % ringRows);
        sumRows(rows.data(), down.weights(y), count, paddedValues, column.data());
        const float *__restrict from = column.data();
        float *__restrict to = padded.data();
        for (int x = 0; x < frameW; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
        sumAcross(padded.data(), across, result.row(y));
    }
    return result;
}

} // namespace vindrel
