#include "pipeline/composer.h"

#include "base/error.h"
#include "pictures/photosource.h"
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

TEST(Composer, StampingTheFittedPictureAgainGivesTheComposedPicture)
{
    // The preview tries a stamp again on the fitted picture it keeps: that must be the
    // picture a run composes, whatever the stamp's settings.
    const Logo logo = Logo::load(corpus("logos/tango-256-emblem-photos.png"));
    ComposeSettings settings{800, 20, 3, 2, kCentre};
    settings.sizeBasis = SizeBasis::LongSide;
    settings.marginUnit = MarginUnit::LongSidePercent;
    settings.opacity = 60;
    settings.text.line = QStringLiteral("© 2031 Фото");
    settings.text.place = kTopLeft;
    PhotoSource photo(corpus("photos/ocelot.jpg"));
    const RgbImage fitted = fitPhoto(photo, settings);
    EXPECT_EQ(fitted.width, 800);
    RgbImage again = fitted;
    stampPicture(again, settings, logo);
    const RgbImage composed = composePicture(corpus("photos/ocelot.jpg"), settings, logo);
    EXPECT_EQ(again.pixels, composed.pixels);
    EXPECT_NE(again.pixels, fitted.pixels);
    // The stamp's settings do not change the fitted picture itself.
    ComposeSettings other = settings;
    other.place = kBottomLeft;
    other.text.line.clear();
    PhotoSource again2(corpus("photos/ocelot.jpg"));
    EXPECT_EQ(fitPhoto(again2, other).pixels, fitted.pixels);
}

TEST(Composer, TellsTheLogosSizeAndWhetherItIsEnlarged)
{
    SandBox box;
    const Logo small = Logo::load(box.writeImage("s.png", solidImage(10, 10, Qt::blue), "PNG"));
    const Logo wide = Logo::load(box.writeImage("w.png", solidImage(600, 200, Qt::blue), "PNG"));
    const Logo icon = Logo::load(corpus("logos/nsis-modern-install.ico"));
    const ComposeSettings settings{1600, 10, 0, 0, kTopLeft};
    const auto onSmall = logoOnPicture(1600, 1067, settings, small);
    ASSERT_TRUE(onSmall);
    EXPECT_EQ(onSmall->place, (StampPlace{0, 0, 107, 107}));
    EXPECT_TRUE(onSmall->enlarged);
    const auto onWide = logoOnPicture(1600, 1067, settings, wide);
    ASSERT_TRUE(onWide);
    EXPECT_EQ(onWide->place, (StampPlace{0, 0, 160, 53}));
    EXPECT_FALSE(onWide->enlarged);
    // An icon is drawn at its own size, never enlarged.
    const auto onIcon = logoOnPicture(1600, 1067, settings, icon);
    ASSERT_TRUE(onIcon);
    EXPECT_FALSE(onIcon->enlarged);
    EXPECT_FALSE(logoOnPicture(1600, 1067, settings, Logo()));
    EXPECT_FALSE(logoOnPicture(64, 48, {64, 1, 0, 0, kTopLeft}, wide)); // a box of no height
}

TEST(Composer, TextWithoutALogoAndAMissingFontFailsTheComposition)
{
    ComposeSettings settings{400, 10, 0, 0, kTopLeft};
    settings.text.line = QStringLiteral("Ёжик");
    const RgbImage plain = composePicture(corpus("photos/ocelot.jpg"), {400, 10, 0, 0, kTopLeft}, Logo());
    const RgbImage withText = composePicture(corpus("photos/ocelot.jpg"), settings, Logo());
    EXPECT_NE(plain.pixels, withText.pixels);
    settings.text.font = QStringLiteral("No Such Font Family");
    EXPECT_THROW(composePicture(corpus("photos/ocelot.jpg"), settings, Logo()), Error);
}
