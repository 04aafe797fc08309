#include "pipeline/stamp.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace vindrel;

namespace {

// The blend rules written out in plain integer arithmetic.
int oracleAlphaBlend(int s, int a, int d)
{
    return (s * a + 127 + d * (255 - a)) / 255;
}
int oraclePaletteBlend(int p, int t, int d)
{
    return (p * t + 255 + d * (255 - t)) / 256;
}

} // namespace

TEST(Stamp, RoundsHalvesToEven)
{
    struct Case {
        long double value;
        int expected;
    };
    const Case cases[] = {{102.4L, 102}, {76.8L, 77}, {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {3.5L, 4}, {0.49L, 0}, {0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(roundHalfEven(c.value), c.expected) << double(c.value);
}

TEST(Stamp, PlacesTheStampAtTheCorner)
{
    struct Case {
        const char *what;
        int imgW, imgH, logoW, logoH;
        ComposeSettings s;
        std::optional<StampPlace> expected;
    };
    const Case cases[] = {
        // The worked example: box 102 x 77, logo 300 x 100 fitted to 102 x 34.
        {"worked example", 1024, 768, 300, 100, {1024, 10, 20, 10, 2}, StampPlace{902, 724, 102, 34}},
        {"top left", 1024, 768, 300, 100, {1024, 10, 20, 10, 0}, StampPlace{20, 10, 102, 34}},
        {"top right", 1024, 768, 300, 100, {1024, 10, 20, 10, 1}, StampPlace{902, 10, 102, 34}},
        {"bottom left", 1024, 768, 300, 100, {1024, 10, 20, 10, 3}, StampPlace{20, 724, 102, 34}},
        {"right edge on the edge", 1024, 768, 300, 100, {1024, 10, 0, 0, 1}, StampPlace{922, 0, 102, 34}},
        {"negative margins", 1024, 768, 300, 100, {1024, 10, -30, -5, 2}, StampPlace{952, 739, 102, 34}},
        // A tall logo takes the box's height.
        {"tall logo", 1000, 500, 50, 100, {1000, 20, 0, 0, 0}, StampPlace{0, 0, 50, 100}},
        {"whole picture", 400, 300, 4, 3, {400, 100, 0, 0, 0}, StampPlace{0, 0, 400, 300}},
        // The fitted side is raised to 2.
        {"thin logo", 1000, 1000, 1000, 1, {1000, 10, 0, 0, 0}, StampPlace{0, 0, 100, 2}},
        // Nothing is stamped where the box rounds to nothing or no corner is chosen.
        {"box of no height", 64, 48, 10, 10, {64, 1, 0, 0, 1}, std::nullopt},
        {"box of no width", 48, 64, 10, 10, {64, 1, 0, 0, 1}, std::nullopt},
        {"logo of no height", 1024, 768, 10, 0, {1024, 10, 0, 0, 1}, std::nullopt},
        {"no corner", 1024, 768, 300, 100, {1024, 10, 0, 0, -1}, std::nullopt},
        {"corner out of range", 1024, 768, 300, 100, {1024, 10, 0, 0, 7}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(placeStamp(c.imgW, c.imgH, c.logoW, c.logoH, c.s), c.expected);
    }
}

TEST(LogoMapping, ShrinkTakesTheColumnOneLowerWhereTheScaleIsInexact)
{
    // F = 10/100 = 0.1 is a little above a tenth as a double, so u / F falls
    // just below the whole number 10u.
    const int expected[10] = {0, 9, 19, 29, 39, 49, 59, 69, 79, 89};
    for (int u = 0; u < 10; ++u)
        EXPECT_EQ(logoSourceIndex(u, 10, 100), expected[u]) << "u=" << u;
}

TEST(LogoMapping, SameSizeIsOneToOneAndEnlargingRepeats)
{
    for (int size : {1, 2, 3, 7, 10, 99, 100, 125, 257, 1000, 4097})
        for (int u = 0; u < size; ++u)
            ASSERT_EQ(logoSourceIndex(u, size, size), u) << "size " << size;
    for (int u = 0; u < 8; ++u)
        EXPECT_EQ(logoSourceIndex(u, 8, 2), u / 4);
    EXPECT_EQ(logoSourceIndex(2, 3, 2), 1); // F = 1.5: 2 / 1.5 = 1.33
}

TEST(LogoBlendRules, Formulas)
{
    struct Case {
        int s, a, d, alpha, palette;
    };
    const Case cases[] = {
        {200, 0, 17, 17, 17},     // nothing of the logo
        {200, 255, 17, 200, 200}, // the logo exactly
        {0, 255, 255, 0, 0},       {255, 255, 0, 255, 255},
        {200, 128, 100, 150, 150}, // (25600+127+12700)/255 = 150.1; (25600+255+12700)>>8 = 150.6
        {0, 3, 51, 50, 51},        // the two rules round differently
        {0, 3, 204, 202, 201},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.s << " a=" << c.a << " d=" << c.d);
        EXPECT_EQ(blendAlpha(c.s, c.a, c.d), c.alpha);
        EXPECT_EQ(blendPalette(c.s, c.a, c.d), c.palette);
        EXPECT_EQ(c.alpha, oracleAlphaBlend(c.s, c.a, c.d));
        EXPECT_EQ(c.palette, oraclePaletteBlend(c.s, c.a, c.d));
    }
    for (int s = 0; s < 256; s += 5)
        for (int d = 0; d < 256; d += 3) {
            ASSERT_EQ(blendPalette(s, 255, d), s);
            ASSERT_EQ(blendPalette(s, 0, d), d);
        }
}
