#include "pipeline/composer.h"

#include "base/error.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

TEST(Composer, StampsTheLogoInsideThePictureOnly)
{
    SandBox box;
    const QString photo = box.writeImage("p.png", solidImage(200, 100, Qt::white), "PNG");
    const Logo logo = Logo::load(box.writeImage("l.bmp", solidImage(10, 10, Qt::blue), "BMP"));
    // Bottom right, size 20 %: a 20 x 20 stamp, pushed half outside by negative margins.
    const RgbImage picture = composePicture(photo, {200, 20, -10, -10, 2}, logo);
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
    const RgbImage plain = composePicture(photo, {200, 20, -10, -10, 2}, Logo());
    EXPECT_EQ(channelMeans(plain).r, 255);
}

TEST(Composer, FirstStartSettingsComposeA43PhotoWithoutStamp)
{
    SandBox box;
    const QString photo = box.writeImage("p.jpg", solidImage(400, 300, Qt::white), "JPG");
    const Logo logo = Logo::load(box.writeImage("l.bmp", solidImage(10, 10, Qt::blue), "BMP"));
    const RgbImage picture = composePicture(photo, {64, 1, 100, 100, 1}, logo);
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.height, 48);
}

TEST(Composer, ShrinkOnlyLeavesPhotosWithinTheSideAtTheirSize)
{
    const struct {
        const char *photo;
        int maxSide;
        int width, height; // with shrinkOnly
    } cases[] = {
        {"photos/ocelot.jpg", 2000, 1046, 802},                 // smaller: kept
        {"photos/ocelot.jpg", 1046, 1046, 802},                 // exactly the side: kept
        {"photos/ocelot.jpg", 500, 500, 383},                   // larger: fitted as always
        {"exif-orientation/Landscape_6.jpg", 2000, 1800, 1200}, // kept, and turned upright
        {"png-suite/basn2c08.png", 64, 32, 32},                 // below the smallest side
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " at " + std::to_string(c.maxSide));
        ComposeSettings settings{c.maxSide, 10, 0, 0, 2};
        settings.shrinkOnly = true;
        const RgbImage kept = composePicture(corpus(c.photo), settings, Logo());
        EXPECT_EQ(kept.width, c.width);
        EXPECT_EQ(kept.height, c.height);
        // The same picture as a plain fit to its own longest side.
        settings.shrinkOnly = false;
        settings.maxSide = std::max(c.width, c.height);
        const RgbImage fitted = composePicture(corpus(c.photo), settings, Logo());
        EXPECT_EQ(kept.pixels, fitted.pixels);
    }
    // Without it a small photo is enlarged to the side, as ever.
    const RgbImage enlarged = composePicture(corpus("photos/ocelot.jpg"), {2000, 10, 0, 0, 2}, Logo());
    EXPECT_EQ(enlarged.width, 2000);
}
