#include "pipeline/composer.h"

#include "pictures/error.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

TEST(Composer, RoundsHalvesToEven)
{
    struct Case {
        long double value;
        int expected;
    };
    const Case cases[] = {{102.4L, 102}, {76.8L, 77}, {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {3.5L, 4}, {0.49L, 0}, {0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.expected) << double(c.value);
}

TEST(Composer, PlacesTheStampAtTheCorner)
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
        EXPECT_EQ(PlaceStamp(c.imgW, c.imgH, c.logoW, c.logoH, c.s), c.expected);
    }
}

TEST(Composer, StampsTheLogoInsideThePictureOnly)
{
    SandBox box;
    const QString photo = box.writeImage("p.png", solidImage(200, 100, Qt::white), "PNG");
    const Logo logo = Logo::load(box.writeImage("l.bmp", solidImage(10, 10, Qt::blue), "BMP"));
    // Bottom right, size 20 %: a 20 x 20 stamp, pushed half outside by negative margins.
    const RgbImage picture = ComposePicture(photo, {200, 20, -10, -10, 2}, logo);
    ASSERT_EQ(picture.width, 200);
    ASSERT_EQ(picture.height, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool inStamp = x >= 190 && y >= 90;
            const std::uint8_t *p = picture.at(x, y);
            ASSERT_EQ(p[0], inStamp ? 0 : 255) << x << "," << y;
            ASSERT_EQ(p[2], 255) << x << "," << y;
        }
    // Without a logo the picture is the fitted photo alone.
    const RgbImage plain = ComposePicture(photo, {200, 20, -10, -10, 2}, Logo());
    EXPECT_EQ(channelMeans(plain).r, 255);
}

TEST(Composer, FirstStartSettingsComposeA43PhotoWithoutStamp)
{
    SandBox box;
    const QString photo = box.writeImage("p.jpg", solidImage(400, 300, Qt::white), "JPG");
    const Logo logo = Logo::load(box.writeImage("l.bmp", solidImage(10, 10, Qt::blue), "BMP"));
    const RgbImage picture = ComposePicture(photo, {64, 1, 100, 100, 1}, logo);
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.height, 48);
}
