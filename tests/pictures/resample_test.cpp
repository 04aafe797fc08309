#include "pictures/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

using namespace vindrel;

// Every output pixel's taps sum to one, stay inside the frame, and are
// centred where the output pixel's centre falls in the picture:
// (i + 0.5) * extent / out, in source pixels whose centres are j + 0.5.
TEST(Lanczos3Axis, TapsAreCentredOnTheExactPosition)
{
    struct Case {
        int frame;
        double extent;
        int out;
    };
    const Case cases[] = {
        {512, 511.75, 500}, // 2047 at 1/4, rounded up by the decoder
        {511, 511.75, 500}, // the same, rounded down
        {1000, 1000, 997},  // a slight reduce
        {3000, 3000, 1600}, // a 6000-px side at 1/2
        {383, 382.75, 64},  // a strong reduce
        {100, 100, 333},    // an enlargement
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << " (" << c.extent << ") to " << c.out);
        const Lanczos3Axis axis(c.frame, c.extent, c.out);
        ASSERT_EQ(axis.size(), c.out);
        const double scale = c.extent / c.out;
        const double reach = 3 * std::max(1.0, scale) + 1;
        for (int i = 0; i < c.out; ++i) {
            ASSERT_GE(axis.first(i), 0);
            ASSERT_LE(axis.first(i) + axis.count(i), c.frame);
            ASSERT_LE(axis.count(i), axis.maxCount());
            int sum = 0;
            double moment = 0;
            for (int t = 0; t < axis.maxCount(); ++t) {
                if (t >= axis.count(i)) {
                    ASSERT_EQ(axis.weights(i)[t], 0) << "pixel " << i << " tap " << t;
                    continue;
                }
                sum += axis.weights(i)[t];
                moment += double(axis.weights(i)[t]) / Lanczos3Axis::kOne * (axis.first(i) + t + 0.5);
            }
            ASSERT_EQ(sum, Lanczos3Axis::kOne) << "pixel " << i;
            const double centre = (i + 0.5) * scale;
            // Away from the edges (where taps fold onto the edge pixel) the
            // weights' centre of mass is the exact position, up to Lanczos'
            // own small ripple and the weights' rounding to fixed point.
            if (centre - reach > 0 && centre + reach < c.frame) {
                ASSERT_NEAR(moment, centre, 0.02 * std::max(1.0, scale) + 0.001) << "pixel " << i;
            }
        }
    }
}

namespace {

// A frame whose left `edge` source pixels are black and the rest white.
RgbImage resampleStep(int frameW, double extentW, int edge, int outW)
{
    const std::vector<std::uint8_t> row = [&] {
        std::vector<std::uint8_t> r(size_t(frameW) * 3, 255);
        std::fill(r.begin(), r.begin() + edge * 3, 0);
        return r;
    }();
    return resampleLanczos3(frameW, 4, extentW, 4, Size{outW, 2}, [&](int) { return row.data(); });
}

// Where the step from black to white crosses mid-grey, in output pixels.
double crossing(const RgbImage &image)
{
    for (int x = 1; x < image.width; ++x) {
        const double a = image.at(x - 1, 0)[0], b = image.at(x, 0)[0];
        if (a < 127.5 && b >= 127.5)
            return x - 1 + (127.5 - a) / (b - a) + 0.5;
    }
    return -1;
}

} // namespace

// A sharp edge lands where the exact scale puts it, whatever part-pixel the
// frame has beyond the picture.
TEST(resampleLanczos3, EdgesLandWhereTheScalePutsThem)
{
    // 1000 picture pixels, black up to 600: the edge belongs at 60 % of the output.
    for (const double extent : {1000.0, 999.5}) {
        for (const int frame : {1000, 1001}) {
            if (frame < extent)
                continue;
            SCOPED_TRACE(testing::Message() << frame << " (" << extent << ")");
            const RgbImage out = resampleStep(frame, extent, 600, 250);
            ASSERT_EQ(out.width, 250);
            EXPECT_NEAR(crossing(out), 600.0 / extent * 250, 0.05);
        }
    }
}

TEST(resampleLanczos3, KeepsFlatColoursAndStopsOnReadErrors)
{
    const std::vector<std::uint8_t> row(300 * 3, 77);
    int asked = 0;
    const RgbImage flat = resampleLanczos3(300, 200, 299.5, 199.25, Size{97, 64}, [&](int y) {
        EXPECT_EQ(y, asked++);
        return row.data();
    });
    ASSERT_EQ(flat.width, 97);
    ASSERT_EQ(flat.height, 64);
    for (std::uint8_t v : flat.pixels)
        ASSERT_EQ(v, 77);

    const RgbImage failed =
        resampleLanczos3(300, 200, 300, 200, Size{97, 64}, [&](int y) { return y < 100 ? row.data() : nullptr; });
    EXPECT_TRUE(failed.isEmpty());
}

namespace {

// The reduce written the plain way: every sum taken over each output
// pixel's own taps only, one tap after another, in the fixed point the
// resampler promises (the vertical sums rounded to kColumnBits of fraction,
// the horizontal ones to whole levels). With exact = true the same sums in
// double precision with nothing rounded in between: the arithmetic the fixed
// point stands for.
RgbImage plainLanczos3(const RgbImage &frame, double extentW, double extentH, Size target, bool exact)
{
    const Lanczos3Axis across(frame.width, extentW, target.width);
    const Lanczos3Axis down(frame.height, extentH, target.height);
    constexpr double kOne = Lanczos3Axis::kOne;
    std::vector<double> column(frame.stride());
    RgbImage result(target.width, target.height);
    for (int y = 0; y < target.height; ++y) {
        for (std::size_t i = 0; i < column.size(); ++i) {
            std::int64_t sum = 0;
            for (int t = 0; t < down.count(y); ++t)
                sum += down.weights(y)[t] * frame.row(down.first(y) + t)[i];
            const int shift = Lanczos3Axis::kWeightBits - kColumnBits;
            column[i] = exact ? sum / kOne : double((sum + (1 << (shift - 1))) >> shift) / (1 << kColumnBits);
        }
        for (int x = 0; x < target.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int t = 0; t < across.count(x); ++t)
                    sum += across.weights(x)[t] * column[std::size_t(across.first(x) + t) * 3 + c];
                result.at(x, y)[c] = std::uint8_t(std::clamp(int(std::floor(sum / kOne + 0.5)), 0, 255));
            }
    }
    return result;
}

} // namespace

// The vectorised reduce gives, byte for byte, what the plain fixed-point
// sums give, at any size: frames narrower than a kernel, enlargements,
// fractional extents and rows whose length is no multiple of the vector
// width; and it is never more than a level away from exact arithmetic.
TEST(resampleLanczos3, EqualsThePlainSumsByteForByte)
{
    const struct {
        int frameW, frameH;
        double extentW, extentH;
        Size target;
    } cases[] = {
        {1, 1, 1, 1, {3, 3}},
        {5, 3, 5, 3, {17, 11}},
        {37, 23, 37, 23, {5, 4}},
        {301, 200, 300.5, 199.25, {160, 107}},
        // The same frame and target with another extent: taps kept from the
        // case before must not be taken for these.
        {301, 200, 301, 200, {160, 107}},
        {640, 427, 640, 427, {171, 114}},
        {105, 80, 105, 80, {160, 122}},
        {250, 333, 250, 333, {249, 330}},
        {64, 48, 63.5, 47.5, {64, 48}},
        {600, 40, 600, 40, {64, 5}},
    };
    std::uint32_t seed = 12345;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " -> " << c.target.width << "x"
                                        << c.target.height);
        RgbImage frame(c.frameW, c.frameH);
        for (std::uint8_t &v : frame.pixels) {
            seed = seed * 1664525u + 1013904223u;
            v = std::uint8_t(seed >> 24);
        }
        const RgbImage plain = plainLanczos3(frame, c.extentW, c.extentH, c.target, false);
        const RgbImage exact = plainLanczos3(frame, c.extentW, c.extentH, c.target, true);
        // Every level of vector code this machine has (the wider ones fall
        // back to what it has).
        for (const ResampleVectors vectors : {ResampleVectors::Plain, ResampleVectors::Sse2, ResampleVectors::Avx2}) {
            SCOPED_TRACE(int(vectors));
            const ResampleVectors widest = resampleVectors();
            setResampleVectors(vectors);
            const RgbImage fast = resampleLanczos3(frame.width, frame.height, c.extentW, c.extentH, c.target,
                                                   [&](int y) { return frame.row(y); });
            setResampleVectors(widest);
            ASSERT_EQ(fast.pixels.size(), plain.pixels.size());
            EXPECT_TRUE(fast.pixels == plain.pixels);
            int largest = 0;
            for (std::size_t i = 0; i < fast.pixels.size(); ++i)
                largest = std::max(largest, std::abs(int(fast.pixels[i]) - int(exact.pixels[i])));
            EXPECT_LE(largest, 1);
        }
    }
}
