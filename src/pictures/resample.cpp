#include "pictures/resample.h"

#include <algorithm>
#include <cmath>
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

RgbImage ResampleLanczos3(int frameW, int frameH, double extentW, double extentH, Size target,
                          const RgbRowSource &rowAt)
{
    const Lanczos3Axis across(frameW, extentW, target.width);
    const Lanczos3Axis down(frameH, extentH, target.height);
    const std::size_t rowValues = std::size_t(frameW) * 3;
    // The rows one output row needs are consecutive and their window only
    // moves down, so the last maxCount() rows read are always enough.
    const int ringRows = down.maxCount();
    std::vector<float> ring(rowValues * ringRows);
    std::vector<float> column(rowValues);
    RgbImage result(target.width, target.height);
    int read = 0;
    for (int y = 0; y < target.height; ++y) {
        const int first = down.first(y);
        const int count = down.count(y);
        for (; read < first + count; ++read) {
            const std::uint8_t *source = rowAt(read);
            if (!source)
                return {};
            float *slot = ring.data() + rowValues * (read % ringRows);
            std::copy(source, source + rowValues, slot);
        }

        std::fill(column.begin(), column.end(), 0.0f);
        const float *weightsDown = down.weights(y);
        for (int t = 0; t < count; ++t) {
            const float w = weightsDown[t];
            const float *row = ring.data() + rowValues * ((first + t) % ringRows);
            for (std::size_t i = 0; i < rowValues; ++i)
                column[i] += w * row[i];
        }

        std::uint8_t *out = result.row(y);
        for (int x = 0; x < target.width; ++x) {
            const float *weightsAcross = across.weights(x);
            const float *p = column.data() + std::size_t(across.first(x)) * 3;
            float r = 0, g = 0, b = 0;
            for (int t = 0, n = across.count(x); t < n; ++t, p += 3) {
                r += weightsAcross[t] * p[0];
                g += weightsAcross[t] * p[1];
                b += weightsAcross[t] * p[2];
            }
            out[3 * x] = toByte(r);
            out[3 * x + 1] = toByte(g);
            out[3 * x + 2] = toByte(b);
        }
    }
    return result;
}

} // namespace vindrel
