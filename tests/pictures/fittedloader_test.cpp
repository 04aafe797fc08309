#include "pictures/fittedloader.h"

#include "pictures/error.h"
#include "pictures/fit.h"
#include "pictures/vipsinit.h"
#include "support/fixtures.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <vips/vips.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// Mean absolute difference per channel between two pictures of one size.
double meanDifference(const RgbImage &a, const RgbImage &b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.pixels.size() != b.pixels.size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / a.pixels.size();
}

// Mean spread between the largest and smallest channel: how colourful a picture is.
double meanChroma(const RgbImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t *p = image.at(x, y);
            sum += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    return sum / (double(image.width) * image.height);
}

} // namespace

TEST(FittedLoader, OutputSizeIsTheComputedFit)
{
    struct Case {
        const char *file;
        int storedW, storedH;
    };
    const Case cases[] = {
        {"photos/domestic_cattle.jpg", 2048, 1536},
        {"photos/human.jpg", 3072, 1728},
        {"tiff/oxford.tif", 601, 81},
        {"png-suite/basn6a16.png", 32, 32},
        {"bmp-suite/g/rgb24.bmp", 127, 64},
    };
    for (const Case &c : cases)
        for (int max = 64; max <= 4000; max += 789) {
            SCOPED_TRACE(testing::Message() << c.file << " into " << max);
            const RgbImage image = LoadPicFitted(corpus(c.file), max, max);
            const Size expected = FitToBox(c.storedW, c.storedH, max, max);
            EXPECT_EQ(image.width, expected.width);
            EXPECT_EQ(image.height, expected.height);
            EXPECT_EQ(image.pixels.size(), size_t(expected.width) * expected.height * 3);
        }
}

TEST(FittedLoader, PanoramaKeepsTwoRows)
{
    SandBox box;
    const QString path = box.writeImage("pano.png", solidImage(8000, 64, Qt::darkGreen), "PNG");
    const RgbImage image = LoadPicFitted(path, 64, 64);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 2);
}

TEST(FittedLoader, KeepsColoursOfPlainPhotos)
{
    SandBox box;
    const QString path = box.writeImage("solid.png", solidImage(300, 200, QColor(200, 40, 90)), "PNG");
    const Means m = channelMeans(LoadPicFitted(path, 150, 150));
    EXPECT_NEAR(m.r, 200, 0.5);
    EXPECT_NEAR(m.g, 40, 0.5);
    EXPECT_NEAR(m.b, 90, 0.5);
}

TEST(FittedLoader, TransparencyBecomesWhite)
{
    SandBox box;
    const QString clear = box.writeImage("clear.png", solidImage(100, 100, QColor(0, 0, 0, 0), QImage::Format_ARGB32), "PNG");
    const Means m = channelMeans(LoadPicFitted(clear, 64, 64));
    EXPECT_EQ(m.r, 255);
    EXPECT_EQ(m.g, 255);
    EXPECT_EQ(m.b, 255);

    // A real RGBA TIFF with fully transparent areas: its corner is white, not black.
    const RgbImage tiff = LoadPicFitted(corpus("tiff/a6-portrait-vector-srgb.tiff"), 400, 400);
    const std::uint8_t *corner = tiff.at(0, 0);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 255);
}

TEST(FittedLoader, HonoursExifOrientation)
{
    for (const char *kind : {"Landscape", "Portrait"}) {
        const RgbImage upright = LoadPicFitted(corpus(QString("exif-orientation/%1_1.jpg").arg(kind)), 300, 300);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << kind << "_" << orientation);
            const RgbImage turned = LoadPicFitted(corpus(QString("exif-orientation/%1_%2.jpg").arg(kind).arg(orientation)), 300, 300);
            EXPECT_LT(meanDifference(upright, turned), 8.0);
        }
    }
    const RgbImage landscape = LoadPicFitted(corpus("exif-orientation/Landscape_1.jpg"), 300, 300);
    EXPECT_EQ(landscape.width, 300);
    EXPECT_EQ(landscape.height, 200);
}

TEST(FittedLoader, EveryColourSpaceGivesRgb)
{
    const RgbImage colour = LoadPicFitted(corpus("photos/african_elephants.jpg"), 256, 256);
    // CMYK (Adobe inverted) comes out in the same colours as the RGB original.
    EXPECT_LT(meanDifference(colour, LoadPicFitted(corpus("photos/african_elephants_cmyk.jpg"), 256, 256)), 20.0);
    // Greyscale gives equal channels.
    const RgbImage grey = LoadPicFitted(corpus("photos/african_elephants_bw.jpg"), 256, 256);
    for (int y = 0; y < grey.height; y += 7)
        for (int x = 0; x < grey.width; x += 7) {
            const std::uint8_t *p = grey.at(x, y);
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
        }
    // 16-bit sources come down to 8 bits without turning dark or white.
    const Means wide = channelMeans(LoadPicFitted(corpus("photos-other/monkey16.png"), 100, 100));
    EXPECT_GT(wide.r, 30);
    EXPECT_LT(wide.r, 225);
    EXPECT_FALSE(LoadPicFitted(corpus("tiff/minisblack-1c-16b.tiff"), 100, 100).isEmpty());
    EXPECT_FALSE(LoadPicFitted(corpus("tiff/flower-separated-contig-08.tif"), 100, 100).isEmpty());
    EXPECT_FALSE(LoadPicFitted(corpus("tiff/palette-1c-8b.tiff"), 100, 100).isEmpty());
}

TEST(FittedLoader, ConvertsEmbeddedProfilesToSrgb)
{
    // Read the Adobe RGB photo's stored numbers as if they were sRGB ...
    ensureVips();
    VipsImage *raw = nullptr;
    const QByteArray file = QFile::encodeName(corpus("photos/a6-portrait-photo-adobergb.jpg"));
    ASSERT_EQ(vips_jpegload(file.constData(), &raw, nullptr), 0);
    VipsImage *small = nullptr;
    ASSERT_EQ(vips_resize(raw, &small, 200.0 / raw->Ysize, nullptr), 0);
    RgbImage asIs(small->Xsize, small->Ysize);
    size_t bytes = 0;
    void *data = vips_image_write_to_memory(small, &bytes);
    ASSERT_EQ(bytes, asIs.pixels.size());
    std::memcpy(asIs.pixels.data(), data, bytes);
    g_free(data);
    g_object_unref(small);
    g_object_unref(raw);
    // ... and through the loader: the wider gamut, mapped to sRGB, shows more colour.
    const RgbImage converted = LoadPicFitted(corpus("photos/a6-portrait-photo-adobergb.jpg"), 200, 200);
    EXPECT_GT(meanChroma(converted), meanChroma(asIs) * 1.05);
    // An sRGB photo with its profile barely moves.
    const RgbImage srgb = LoadPicFitted(corpus("photos/a6-landscape-photo-srgb.jpg"), 200, 200);
    EXPECT_FALSE(srgb.isEmpty());
}

TEST(FittedLoader, UnreadableFilesThrowNamingTheFile)
{
    SandBox box;
    const QString cases[] = {
        box.file("gone.jpg"),
        box.write("text.jpg", "not a picture"),
        corpus("jpeg-edge/african_elephants_truncated_file.jpg"),
        corpus("jpeg-edge/monkey12.jpg"),
        corpus("png-suite/xcsn0g01.png"),
        corpus("bmp-suite/b/reallybig.bmp"),
    };
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        try {
            LoadPicFitted(path, 100, 100);
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        }
    }
}
