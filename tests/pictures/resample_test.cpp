#include "pictures/resample.h"

#include <cmath>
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
        {512, 511.75, 500},  // 2047 at 1/4, rounded up by the decoder
        {511, 511.75, 500},  // the same, rounded down
        {1000, 1000, 997},   // a slight reduce
        {3000, 3000, 1600},  // a 6000-px side at 1/2
        {383, 382.75, 64},   // a strong reduce
        {100, 100, 333},     // an enlargement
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
            double sum = 0, moment = 0;
            for (int t = 0; t < axis.count(i); ++t) {
                sum += axis.weights(i)[t];
                moment += axis.weights(i)[t] * (axis.first(i) + t + 0.5);
            }
            ASSERT_NEAR(sum, 1.0, 1e-5) << "pixel " << i;
            const double centre = (i + 0.5) * scale;
            // Away from the edges (where taps fold onto the edge pixel) the
            // weights' centre of mass is the exact position, up to Lanczos'
            // own small ripple.
            if (centre - reach > 0 && centre + reach < c.frame) {
                ASSERT_NEAR(moment, centre, 0.02 * std::max(1.0, scale)) << "pixel " << i;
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
    return ResampleLanczos3(frameW, 4, extentW, 4, Size{outW, 2}, [&](int) { return row.data(); });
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
TEST(ResampleLanczos3, EdgesLandWhereTheScalePutsThem)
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

TEST(ResampleLanczos3, KeepsFlatColoursAndStopsOnReadErrors)
{
    const std::vector<std::uint8_t> row(300 * 3, 77);
    int asked = 0;
    const RgbImage flat = ResampleLanczos3(300, 200, 299.5, 199.25, Size{97, 64}, [&](int y) {
        EXPECT_EQ(y, asked++);
        return row.data();
    });
    ASSERT_EQ(flat.width, 97);
    ASSERT_EQ(flat.height, 64);
    for (std::uint8_t v : flat.pixels)
        ASSERT_EQ(v, 77);

    const RgbImage failed = ResampleLanczos3(300, 200, 300, 200, Size{97, 64}, [&](int y) {
        return y < 100 ? row.data() : nullptr;
    });
    EXPECT_TRUE(failed.isEmpty());
}
