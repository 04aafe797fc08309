#include "pipeline/stamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>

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
        {"place out of range", 1024, 768, 300, 100, {1024, 10, 0, 0, 9}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(placeStamp(c.imgW, c.imgH, c.logoW, c.logoH, c.s), c.expected);
    }
}

TEST(Stamp, LongSideBasisGivesPortraitAndLandscapeTheSameLogo)
{
    // A 600 x 200 logo at 10 % on a photo of 3000 x 2000 and one of 2000 x 3000, fitted to 1600.
    ComposeSettings s{1600, 10, 0, 0, kTopLeft};
    EXPECT_EQ(logoBox(1600, 1067, 10, SizeBasis::EachSide), (Size{160, 107}));
    EXPECT_EQ(logoBox(1067, 1600, 10, SizeBasis::EachSide), (Size{107, 160}));
    // Each side, as ever: the wide logo shrinks on the portrait photo.
    EXPECT_EQ(placeStamp(1600, 1067, 600, 200, s), (StampPlace{0, 0, 160, 53}));
    EXPECT_EQ(placeStamp(1067, 1600, 600, 200, s), (StampPlace{0, 0, 107, 36}));
    // The long side: a square of 160 on both, so the same logo to the pixel.
    s.sizeBasis = SizeBasis::LongSide;
    EXPECT_EQ(logoBox(1600, 1067, 10, SizeBasis::LongSide), (Size{160, 160}));
    EXPECT_EQ(logoBox(1067, 1600, 10, SizeBasis::LongSide), (Size{160, 160}));
    for (const auto &[w, h] : {std::pair{1600, 1067}, {1067, 1600}, {1600, 1600}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        EXPECT_EQ(placeStamp(w, h, 600, 200, s), (StampPlace{0, 0, 160, 53}));
        EXPECT_EQ(placeStamp(w, h, 100, 300, s), (StampPlace{0, 0, 53, 160}));
    }
    // Rounded half to even like the box of each side: 2.5 % of 100 is 2, of 140 is 4 (3.5).
    EXPECT_EQ(logoBox(100, 60, 25, SizeBasis::LongSide), (Size{25, 25}));
    EXPECT_EQ(logoBox(64, 100, 1, SizeBasis::LongSide), (Size{1, 1}));
    EXPECT_EQ(logoBox(50, 64, 1, SizeBasis::LongSide), (Size{1, 1}));
    EXPECT_EQ(logoBox(50, 50, 1, SizeBasis::LongSide), (Size{0, 0})); // 0.5 rounds to 0: no stamp
}

TEST(Stamp, MarginsInPercentOfTheLongSide)
{
    struct Case {
        int margin, imgW, imgH, pixels;
    };
    const Case cases[] = {
        {2, 1600, 1067, 32},
        {2, 1067, 1600, 32},
        {2, 800, 600, 16},
        {2, 4000, 3000, 80}, // the same share of each
        {1, 850, 600, 8},    // 8.5: to the even 8
        {3, 850, 600, 26},   // 25.5: to the even 26
        {-5, 1000, 100, -50},
        {0, 1000, 1000, 0},
        {INT_MAX, 8000, 10, 1 << 30},
        {INT_MIN, 8000, 10, -(1 << 30)}, // far outside, pinned
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.margin << "% of " << c.imgW << " x " << c.imgH);
        EXPECT_EQ(marginPixels(c.margin, MarginUnit::LongSidePercent, c.imgW, c.imgH), c.pixels);
        EXPECT_EQ(marginPixels(c.margin, MarginUnit::Pixels, c.imgW, c.imgH), c.margin);
    }
    // The logo keeps its place relative to the picture on small and large outputs.
    ComposeSettings s{1600, 10, 2, 3, kBottomRight};
    s.sizeBasis = SizeBasis::LongSide;
    s.marginUnit = MarginUnit::LongSidePercent;
    EXPECT_EQ(placeStamp(800, 600, 80, 80, s), (StampPlace{800 - 80 - 16, 600 - 80 - 24, 80, 80}));
    EXPECT_EQ(placeStamp(4000, 3000, 80, 80, s), (StampPlace{4000 - 400 - 80, 3000 - 400 - 120, 400, 400}));
}

TEST(Stamp, NinePlacesTakeTheMarginsOfTheEdgesTheyFace)
{
    struct Case {
        int place;
        int x, y;
    };
    // A 100 x 50 stamp on 1000 x 600 with margins 10 (from the side) and 20 (from the top or bottom).
    const Case cases[] = {
        {kTopLeft, 10, 20},  {kTopRight, 890, 20}, {kBottomRight, 890, 530}, {kBottomLeft, 10, 530}, {kTop, 450, 20},
        {kBottom, 450, 530}, {kLeft, 10, 275},     {kRight, 890, 275},       {kCentre, 450, 275},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.place);
        EXPECT_EQ(placeRect(1000, 600, 100, 50, c.place, 10, 20), (StampPlace{c.x, c.y, 100, 50}));
    }
    // Centred with halves rounded down, also when the stamp is larger than the picture.
    EXPECT_EQ(placeRect(1001, 601, 100, 50, kCentre, 7, 7), (StampPlace{450, 275, 100, 50}));
    EXPECT_EQ(placeRect(50, 50, 101, 10, kTop, 0, 0), (StampPlace{-26, 0, 101, 10}));
    EXPECT_EQ(placeRect(100, 100, 10, 10, -1, 0, 0), std::nullopt);
    EXPECT_EQ(placeRect(100, 100, 10, 10, kStampPlaceCount, 0, 0), std::nullopt);
    // The corners are the four the program always had.
    for (int corner = 0; corner < 4; ++corner) {
        const ComposeSettings s{1024, 10, 20, 10, corner};
        ASSERT_TRUE(placeStamp(1024, 768, 300, 100, s));
        const int x = corner == 1 || corner == 2 ? 1024 - 102 - 20 : 20;
        const int y = corner >= 2 ? 768 - 34 - 10 : 10;
        EXPECT_EQ(*placeStamp(1024, 768, 300, 100, s), (StampPlace{x, y, 102, 34}));
    }
}

TEST(Stamp, OpacityScalesTheLogosOwnAlpha)
{
    // A flat photo under a solid logo: the level a run gives is the photo's moved towards the
    // logo's by the opacity (times the logo's own alpha), to within one.
    struct Rule {
        const char *what;
        LogoBlend blend;
        int alpha;
    };
    const Rule rules[] = {
        {"opaque", LogoBlend::Opaque, 17}, // the fourth byte of an opaque logo is ignored
        {"alpha 255", LogoBlend::Alpha, 255},
        {"alpha 128", LogoBlend::Alpha, 128},
        {"palette 200", LogoBlend::Palette, 200},
    };
    for (const Rule &rule : rules) {
        for (const int opacity : {1, 25, 40, 50, 99, 100}) {
            for (const auto &[photo, logo] : {std::pair{100, 200}, {230, 10}, {0, 255}}) {
                SCOPED_TRACE(testing::Message()
                             << rule.what << " at " << opacity << "%, photo " << photo << ", logo " << logo);
                LogoPixels pixels(4, 3, rule.blend);
                for (int i = 0; i < 12; ++i) {
                    std::uint8_t *p = pixels.at(i % 4, i / 4);
                    p[0] = p[1] = p[2] = std::uint8_t(logo);
                    p[3] = std::uint8_t(rule.alpha);
                }
                RgbImage target(6, 5, std::uint8_t(photo));
                stretchLogo(pixels, target, 1, 1, 4, 3, opacity);
                const double own = rule.blend == LogoBlend::Opaque ? 1.0 : rule.alpha / 255.0;
                const double predicted = photo + (logo - photo) * own * opacity / 100.0;
                EXPECT_NEAR(target.at(2, 2)[0], predicted, 1.0);
                EXPECT_EQ(target.at(0, 0)[0], photo);
                // Exactly the logo's rule with the alpha scaled and rounded.
                const int alpha = alphaAtOpacity(rule.blend == LogoBlend::Opaque ? 255 : rule.alpha, opacity);
                const int rule100 = rule.blend == LogoBlend::Palette ? blendPalette(logo, alpha, photo)
                                    : rule.blend == LogoBlend::Opaque && opacity == 100
                                        ? logo
                                        : blendAlpha(logo, alpha, photo);
                EXPECT_EQ(target.at(4, 3)[1], rule100);
            }
        }
    }
    EXPECT_EQ(alphaAtOpacity(255, 40), 102);
    EXPECT_EQ(alphaAtOpacity(255, 50), 128); // 127.5 up
    EXPECT_EQ(alphaAtOpacity(0, 50), 0);
    EXPECT_EQ(alphaAtOpacity(200, 100), 200);
}

TEST(Stamp, FullOpacityDrawsEveryRuleAsBefore)
{
    // At 100 % every kind draws exactly as without an opacity: the rules are untouched.
    for (const LogoBlend blend : {LogoBlend::Opaque, LogoBlend::Alpha, LogoBlend::Palette}) {
        LogoPixels pixels(7, 5, blend);
        for (std::size_t i = 0; i < pixels.rgba.size(); ++i)
            pixels.rgba[i] = std::uint8_t(i * 37 + 11);
        RgbImage plain(20, 20, 90), full(20, 20, 90);
        for (std::size_t i = 0; i < plain.pixels.size(); ++i)
            plain.pixels[i] = full.pixels[i] = std::uint8_t(i * 13);
        stretchLogo(pixels, plain, 3, 2, 13, 11);
        stretchLogo(pixels, full, 3, 2, 13, 11, 100);
        EXPECT_EQ(plain.pixels, full.pixels);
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
