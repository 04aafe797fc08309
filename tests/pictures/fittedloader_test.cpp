#include "pictures/fittedloader.h"

#include "base/error.h"
#include "pictures/fit.h"
#include "pictures/vipsinit.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <array>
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

// Cuts width x height out of a corpus JPEG at (left, top) and saves it as a
// new JPEG, with an EXIF orientation when orientation > 1.
QString writeJpegCrop(const SandBox &box, const QString &source, int left, int top, int width, int height,
                      int orientation = 1)
{
    const QString path = box.file(QStringLiteral("crop-%1x%2-%3.jpg").arg(width).arg(height).arg(orientation));
    VipsImage *full = nullptr, *crop = nullptr, *tagged = nullptr;
    EXPECT_EQ(vips_jpegload(QFile::encodeName(corpus(source)).constData(), &full, nullptr), 0);
    EXPECT_EQ(vips_crop(full, &crop, left, top, width, height, nullptr), 0);
    EXPECT_EQ(vips_copy(crop, &tagged, nullptr), 0);
    vips_image_remove(tagged, VIPS_META_ICC_NAME);
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, orientation);
    EXPECT_EQ(vips_jpegsave(tagged, QFile::encodeName(path).constData(), "Q", 95, nullptr), 0);
    g_object_unref(tagged);
    g_object_unref(crop);
    g_object_unref(full);
    return path;
}

// The careful resample: the whole JPEG decoded at full size, turned
// upright, and mapped onto target by libvips' Lanczos 3 in floating point,
// with no box pre-shrink (the exact scale makes its centres line up with the
// output's), never rounded but kept within 0 to 255: three floats a pixel.
std::vector<float> carefulReference(const QString &path, Size target)
{
    VipsImage *full = nullptr, *upright = nullptr, *floats = nullptr, *small = nullptr;
    EXPECT_EQ(vips_jpegload(QFile::encodeName(path).constData(), &full, nullptr), 0);
    EXPECT_EQ(vips_autorot(full, &upright, nullptr), 0);
    EXPECT_EQ(vips_cast(upright, &floats, VIPS_FORMAT_FLOAT, nullptr), 0);
    EXPECT_EQ(vips_resize(floats, &small, double(target.width) / upright->Xsize, "vscale",
                          double(target.height) / upright->Ysize, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr),
              0);
    EXPECT_EQ(small->Xsize, target.width);
    EXPECT_EQ(small->Ysize, target.height);
    std::vector<float> out(std::size_t(target.width) * target.height * 3);
    size_t bytes = 0;
    void *data = vips_image_write_to_memory(small, &bytes);
    EXPECT_EQ(bytes, out.size() * sizeof(float));
    if (data && bytes == out.size() * sizeof(float))
        std::memcpy(out.data(), data, bytes);
    g_free(data);
    for (float &v : out)
        v = std::clamp(v, 0.0f, 255.0f);
    for (VipsImage *image : {small, floats, upright, full})
        g_object_unref(image);
    return out;
}

// The reference rounded to levels, as a picture.
RgbImage rounded(const std::vector<float> &reference, Size size)
{
    RgbImage out(size.width, size.height);
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = std::uint8_t(std::clamp(std::lround(reference[i]), 0L, 255L));
    return out;
}

// PSNR against the unrounded reference, and the mean signed difference of
// each channel (levels).
struct Closeness {
    double psnr = 0;
    double shift[3] = {0, 0, 0};
};

Closeness closeness(const RgbImage &picture, const std::vector<float> &reference)
{
    Closeness c;
    double squares = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const double d = picture.pixels[i] - double(reference[i]);
        squares += d * d;
        c.shift[i % 3] += d;
    }
    const double pixels = double(picture.pixels.size()) / 3;
    for (double &s : c.shift)
        s /= pixels;
    c.psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(picture.pixels.size())));
    return c;
}

double psnr(const RgbImage &a, const RgbImage &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    return 10 * std::log10(255.0 * 255.0 / (sum / a.pixels.size()));
}

// Brightness as floats, with bilinear sampling at sub-pixel positions.
struct Grey {
    int width = 0, height = 0;
    std::vector<float> values;
    explicit Grey(const RgbImage &image) : width(image.width), height(image.height), values(size_t(width) * height)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t *p = image.at(x, y);
                values[size_t(y) * width + x] = (p[0] + p[1] + p[2]) / 3.0f;
            }
    }
    float at(int x, int y) const { return values[size_t(y) * width + x]; }
    double sample(double x, double y) const
    {
        const int x0 = std::clamp(int(std::floor(x)), 0, width - 2), y0 = std::clamp(int(std::floor(y)), 0, height - 2);
        const double fx = x - x0, fy = y - y0;
        return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
               fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
    }
};

struct Shift {
    double dx = 0, dy = 0;
    bool textured = false;
};

// How far (in pixels) the content of a 32 x 32 window of `moved` sits from
// the same content in `reference`: moved(x) ~ reference(x + shift), found by
// iterated least squares on the brightness gradient (Lucas-Kanade). The
// window is the most textured one in a box of 96 x 96 at the given corner.
Shift cornerShift(const Grey &moved, const Grey &reference, bool right, bool bottom)
{
    constexpr int kWindow = 32, kBox = 96, kInset = 4;
    const int boxW = std::min(kBox, reference.width - 2 * kInset), boxH = std::min(kBox, reference.height - 2 * kInset);
    const int boxLeft = right ? reference.width - kInset - boxW : kInset;
    const int boxTop = bottom ? reference.height - kInset - boxH : kInset;
    const int window = std::min({kWindow, boxW, boxH});
    auto tensor = [&](int left, int top) {
        std::array<double, 3> t{};
        for (int y = top; y < top + window; ++y)
            for (int x = left; x < left + window; ++x) {
                const double gx = (reference.at(x + 1, y) - reference.at(x - 1, y)) / 2;
                const double gy = (reference.at(x, y + 1) - reference.at(x, y - 1)) / 2;
                t[0] += gx * gx, t[1] += gx * gy, t[2] += gy * gy;
            }
        return t;
    };
    auto smallerEigen = [](const std::array<double, 3> &t) {
        const double mean = (t[0] + t[2]) / 2, diff = (t[0] - t[2]) / 2;
        return mean - std::sqrt(diff * diff + t[1] * t[1]);
    };
    int bestLeft = boxLeft, bestTop = boxTop;
    double best = -1;
    for (int top = boxTop; top + window <= boxTop + boxH; top += 4)
        for (int left = boxLeft; left + window <= boxLeft + boxW; left += 4)
            if (const double e = smallerEigen(tensor(left, top)); e > best)
                best = e, bestLeft = left, bestTop = top;
    Shift shift;
    // Below about one grey level of gradient per pixel the estimate means nothing.
    shift.textured = best / (window * window) > 1.0;
    for (int iteration = 0; iteration < 8; ++iteration) {
        double a = 0, b = 0, c = 0, ex = 0, ey = 0;
        for (int y = bestTop; y < bestTop + window; ++y)
            for (int x = bestLeft; x < bestLeft + window; ++x) {
                const double sx = x + shift.dx, sy = y + shift.dy;
                const double gx = (reference.sample(sx + 0.5, sy) - reference.sample(sx - 0.5, sy));
                const double gy = (reference.sample(sx, sy + 0.5) - reference.sample(sx, sy - 0.5));
                const double e = moved.at(x, y) - reference.sample(sx, sy);
                a += gx * gx, b += gx * gy, c += gy * gy, ex += gx * e, ey += gy * e;
            }
        const double det = a * c - b * b;
        if (det <= 0)
            break;
        shift.dx += (c * ex - b * ey) / det;
        shift.dy += (a * ey - b * ex) / det;
    }
    return shift;
}

} // namespace

TEST(FittedLoader, OutputSizeIsTheComputedFit)
{
    struct Case {
        const char *file;
        int storedW, storedH;
    };
    const Case cases[] = {
        {"photos/domestic_cattle.jpg", 2048, 1536}, {"photos/human.jpg", 3072, 1728},   {"tiff/oxford.tif", 601, 81},
        {"png-suite/basn6a16.png", 32, 32},         {"bmp-suite/g/rgb24.bmp", 127, 64},
    };
    for (const Case &c : cases)
        for (int max = 64; max <= 4000; max += 789) {
            SCOPED_TRACE(testing::Message() << c.file << " into " << max);
            const RgbImage image = loadPicFitted(corpus(c.file), max, max);
            const Size expected = fitToBox(c.storedW, c.storedH, max, max);
            EXPECT_EQ(image.width, expected.width);
            EXPECT_EQ(image.height, expected.height);
            EXPECT_EQ(image.pixels.size(), size_t(expected.width) * expected.height * 3);
        }
}

TEST(FittedLoader, PanoramaKeepsTwoRows)
{
    SandBox box;
    const QString path = box.writeImage("pano.png", solidImage(8000, 64, Qt::darkGreen), "PNG");
    const RgbImage image = loadPicFitted(path, 64, 64);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 2);
}

TEST(FittedLoader, KeepsColoursOfPlainPhotos)
{
    SandBox box;
    const QString path = box.writeImage("solid.png", solidImage(300, 200, QColor(200, 40, 90)), "PNG");
    const Means m = channelMeans(loadPicFitted(path, 150, 150));
    EXPECT_NEAR(m.r, 200, 0.5);
    EXPECT_NEAR(m.g, 40, 0.5);
    EXPECT_NEAR(m.b, 90, 0.5);
}

TEST(FittedLoader, TransparencyBecomesWhite)
{
    SandBox box;
    const QString clear =
        box.writeImage("clear.png", solidImage(100, 100, QColor(0, 0, 0, 0), QImage::Format_ARGB32), "PNG");
    const Means m = channelMeans(loadPicFitted(clear, 64, 64));
    EXPECT_EQ(m.r, 255);
    EXPECT_EQ(m.g, 255);
    EXPECT_EQ(m.b, 255);

    // A real RGBA TIFF with fully transparent areas: its corner is white, not black.
    const RgbImage tiff = loadPicFitted(corpus("tiff/a6-portrait-vector-srgb.tiff"), 400, 400);
    const std::uint8_t *corner = tiff.at(0, 0);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 255);
}

// Transparency is flattened onto white exactly: each level is
// c * a + 255 * (1 - a), with c and a the stored values as fractions of the
// largest, rounded to the nearest level; a 16-bit picture is flattened at 16
// bits and only then cut to 8 (the same pixels at 8 bits first would be off
// by up to 3 levels).
TEST(FittedLoader, FlattensOntoWhiteExactly)
{
    SandBox box;
    std::uint32_t seed = 2024;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    // Every alpha level against a spread of colour levels, at 8 bits; random
    // levels at 16 bits.
    QImage eight(256, 256, QImage::Format_RGBA8888);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            eight.setPixelColor(x, y, QColor(x, 255 - x, (x * 37 + y * 11) % 256, y));
    QImage sixteen(200, 150, QImage::Format_RGBA64);
    for (int y = 0; y < sixteen.height(); ++y)
        for (int x = 0; x < sixteen.width(); ++x)
            sixteen.setPixelColor(x, y, QColor::fromRgba64(next(), next(), next(), next()));
    const struct {
        const char *what;
        QString path;
        QImage model; // the stored values, as Qt reads them
    } cases[] = {
        {"8-bit PNG", box.writeImage("eight.png", eight, "PNG"), eight},
        {"16-bit PNG", box.writeImage("sixteen.png", sixteen, "PNG"), sixteen},
        {"BMP with alpha", corpus("bmp-suite/q/rgba32-1.bmp"), QImage(corpus("bmp-suite/q/rgba32-1.bmp"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.model.hasAlphaChannel());
        // Fitted to its own size, so nothing is resampled.
        const RgbImage picture = loadPicFitted(c.path, 4000, 4000, true);
        ASSERT_EQ(picture.width, c.model.width());
        ASSERT_EQ(picture.height, c.model.height());
        double worst = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const QRgba64 stored = c.model.pixelColor(x, y).rgba64();
                const double alpha = stored.alpha() / 65535.0;
                const quint16 levels[3] = {stored.red(), stored.green(), stored.blue()};
                for (int k = 0; k < 3; ++k) {
                    const double exact = 255 * (levels[k] / 65535.0 * alpha + 1 - alpha);
                    worst = std::max(worst, std::abs(picture.at(x, y)[k] - exact));
                }
            }
        EXPECT_LE(worst, 0.5);
    }
}

TEST(FittedLoader, HonoursExifOrientation)
{
    for (const char *kind : {"Landscape", "Portrait"}) {
        const RgbImage upright = loadPicFitted(corpus(QString("exif-orientation/%1_1.jpg").arg(kind)), 300, 300);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << kind << "_" << orientation);
            const RgbImage turned =
                loadPicFitted(corpus(QString("exif-orientation/%1_%2.jpg").arg(kind).arg(orientation)), 300, 300);
            EXPECT_LT(meanDifference(upright, turned), 8.0);
        }
    }
    const RgbImage landscape = loadPicFitted(corpus("exif-orientation/Landscape_1.jpg"), 300, 300);
    EXPECT_EQ(landscape.width, 300);
    EXPECT_EQ(landscape.height, 200);
}

namespace {

// The segment (marker, length and data) of the first APP2 ICC profile of a JPEG.
QByteArray iccSegmentOf(const QByteArray &jpeg)
{
    for (qsizetype at = 2; at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF;) {
        const int length = quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]);
        if (quint8(jpeg[at + 1]) == 0xE2 && jpeg.mid(at + 4, 12) == QByteArray("ICC_PROFILE\0", 12))
            return jpeg.mid(at, 2 + length);
        at += 2 + length;
    }
    return {};
}

// An Exif block (after "Exif\0\0") whose first directory, placed after pad
// bytes, holds one Orientation entry of the given type, count and value;
// cut bytes are cut off its end.
QByteArray orientationBlock(bool little, unsigned type, quint32 count, quint32 value, int pad = 0, int cut = 0)
{
    QByteArray out;
    const auto u16 = [&](unsigned v) {
        little ? out.append(char(v & 0xFF)).append(char(v >> 8)) : out.append(char(v >> 8)).append(char(v & 0xFF));
    };
    const auto u32 = [&](quint32 v) { little ? (u16(v & 0xFFFF), u16(v >> 16)) : (u16(v >> 16), u16(v & 0xFFFF)); };
    out.append(little ? "II" : "MM");
    u16(42);
    u32(quint32(8 + pad));
    out.append(QByteArray(pad, '\0'));
    u16(1);
    u16(0x0112);
    u16(type);
    u32(count);
    if (type == 3) {
        u16(value);
        u16(0);
    } else {
        u32(value);
    }
    // The directory ends the block: no next directory follows.
    return out.left(out.size() - cut);
}

// A 96 x 64 JPEG with a red top-left quarter on grey, the given Exif block
// and optionally an ICC profile segment put right after its start.
QByteArray taggedJpeg(const QByteArray &exif, const QByteArray &icc)
{
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(120, 120, 120));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            image.setPixelColor(x, y, QColor(220, 30, 30));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    QByteArray segments;
    if (!exif.isEmpty()) {
        const QByteArray payload = QByteArray("Exif\0\0", 6) + exif;
        const int length = int(payload.size()) + 2;
        segments += QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    }
    segments += icc;
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// A fitted picture turned as EXIF orientation asks.
RgbImage turned(const RgbImage &picture, int orientation)
{
    if (orientation == 1)
        return picture;
    VipsImage *image = vips_image_new_from_memory(picture.pixels.data(), picture.pixels.size(), picture.width,
                                                  picture.height, 3, VIPS_FORMAT_UCHAR);
    vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    VipsImage *upright = nullptr;
    EXPECT_EQ(vips_autorot(image, &upright, nullptr), 0);
    RgbImage out(upright->Xsize, upright->Ysize);
    size_t bytes = 0;
    void *data = vips_image_write_to_memory(upright, &bytes);
    if (data && bytes == out.pixels.size())
        std::memcpy(out.pixels.data(), data, bytes);
    g_free(data);
    g_object_unref(upright);
    g_object_unref(image);
    return out;
}

} // namespace

// Every form of the Orientation tag turns a JPEG alike whichever decoder
// decodes it (ours for a plain JPEG, libvips' for one with a colour profile):
// SHORT or LONG, either byte order, the directory anywhere in the block,
// and entries that hold no single value taken as no orientation.
TEST(FittedLoader, OneOrientationReadingOnEveryPath)
{
    ensureVips();
    SandBox box;
    constexpr unsigned kShort = 3, kLong = 4;
    const struct {
        const char *what;
        QByteArray exif;
        int orientation;
    } cases[] = {
        {"SHORT, little-endian", orientationBlock(true, kShort, 1, 6), 6},
        {"SHORT, big-endian", orientationBlock(false, kShort, 1, 8), 8},
        {"LONG, little-endian", orientationBlock(true, kLong, 1, 6), 6},
        {"LONG, big-endian", orientationBlock(false, kLong, 1, 5), 5},
        {"SHORT with no value", orientationBlock(true, kShort, 0, 7), 1},
        {"SHORT with two values", orientationBlock(false, kShort, 2, 3), 1},
        {"directory at the block's end", orientationBlock(true, kShort, 1, 3, 300), 3},
        {"entry cut by the block's end", orientationBlock(false, kShort, 1, 6, 0, 2), 1},
        {"out of range", orientationBlock(true, kShort, 1, 9), 1},
    };
    const QByteArray icc = iccSegmentOf(readFile(corpus("photos/a6-landscape-photo-srgb.jpg")));
    ASSERT_FALSE(icc.isEmpty());
    for (const bool profiled : {false, true}) {
        const RgbImage stored = loadPicFitted(
            box.write(profiled ? "profiled.jpg" : "plain.jpg", taggedJpeg({}, profiled ? icc : QByteArray())), 48, 48);
        ASSERT_EQ(stored.width, 48);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (profiled ? ", with a colour profile" : ", plain"));
            const QString path = box.write(QString("%1-%2.jpg").arg(profiled).arg(&c - cases),
                                           taggedJpeg(c.exif, profiled ? icc : QByteArray()));
            const bool swapped = c.orientation >= 5;
            const Probed probed = probedSize(path);
            EXPECT_EQ(probed.w, swapped ? 64 : 96);
            EXPECT_EQ(probed.h, swapped ? 96 : 64);
            const RgbImage fitted = loadPicFitted(path, 48, 48);
            const RgbImage expected = turned(stored, c.orientation);
            ASSERT_EQ(fitted.width, expected.width);
            ASSERT_EQ(fitted.height, expected.height);
            EXPECT_LT(meanDifference(fitted, expected), 1.0);
        }
    }
}

TEST(FittedLoader, EveryColourSpaceGivesRgb)
{
    const RgbImage colour = loadPicFitted(corpus("photos/african_elephants.jpg"), 256, 256);
    // CMYK (Adobe inverted) comes out in the same colours as the RGB original.
    EXPECT_LT(meanDifference(colour, loadPicFitted(corpus("photos/african_elephants_cmyk.jpg"), 256, 256)), 20.0);
    // Greyscale gives equal channels.
    const RgbImage grey = loadPicFitted(corpus("photos/african_elephants_bw.jpg"), 256, 256);
    for (int y = 0; y < grey.height; y += 7)
        for (int x = 0; x < grey.width; x += 7) {
            const std::uint8_t *p = grey.at(x, y);
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
        }
    // 16-bit sources come down to 8 bits without turning dark or white.
    const Means wide = channelMeans(loadPicFitted(corpus("photos-other/monkey16.png"), 100, 100));
    EXPECT_GT(wide.r, 30);
    EXPECT_LT(wide.r, 225);
    EXPECT_FALSE(loadPicFitted(corpus("tiff/minisblack-1c-16b.tiff"), 100, 100).isEmpty());
    EXPECT_FALSE(loadPicFitted(corpus("tiff/flower-separated-contig-08.tif"), 100, 100).isEmpty());
    EXPECT_FALSE(loadPicFitted(corpus("tiff/palette-1c-8b.tiff"), 100, 100).isEmpty());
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
    const RgbImage converted = loadPicFitted(corpus("photos/a6-portrait-photo-adobergb.jpg"), 200, 200);
    EXPECT_GT(meanChroma(converted), meanChroma(asIs) * 1.05);
    // An sRGB photo with its profile barely moves.
    const RgbImage srgb = loadPicFitted(corpus("photos/a6-landscape-photo-srgb.jpg"), 200, 200);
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
        const QString message = thrownMessage([&] { loadPicFitted(path, 100, 100); });
        EXPECT_TRUE(message.contains(path)) << message.toStdString();
    }
}

// A JPEG whose sides are not multiples of the decoder's shrink factor must
// still map its whole picture, and only it, onto the whole output: no part
// of the output may drift against a careful full-size resample.
TEST(FittedLoader, ShrunkDecodeDoesNotDrift)
{
    ensureVips();
    SandBox box;
    struct Case {
        const char *source;
        int left, top, width, height, orientation;
        std::vector<int> sides;
    };
    const Case cases[] = {
        {"photos/domestic_cattle.jpg", 0, 3, 2047, 1531, 1, {500, 777, 300}},
        {"photos/domestic_cattle.jpg", 700, 500, 1023, 767, 1, {250, 500}},
        {"photos/a6-landscape-photo-srgb.jpg", 0, 0, 2098, 1488, 1, {512, 1000}},
        {"photos/8x10-landscape-photo-color.jpg", 1, 1, 3599, 2877, 1, {1600, 640, 200}},
        {"photos/african_elephants.jpg", 2, 5, 2045, 1529, 6, {500, 1000}},
        {"photos/african_elephants.jpg", 2, 5, 2045, 1529, 3, {700}},
    };
    for (const Case &c : cases) {
        const QString path = writeJpegCrop(box, c.source, c.left, c.top, c.width, c.height, c.orientation);
        const bool turned = c.orientation >= 5;
        for (int side : c.sides) {
            SCOPED_TRACE(testing::Message() << c.source << " cut to " << c.width << "x" << c.height << " orientation "
                                            << c.orientation << " into " << side);
            const Size target = fitToBox(turned ? c.height : c.width, turned ? c.width : c.height, side, side);
            const RgbImage ours = loadPicFitted(path, side, side);
            const RgbImage reference = rounded(carefulReference(path, target), target);
            ASSERT_EQ(ours.width, reference.width);
            ASSERT_EQ(ours.height, reference.height);
            const Grey movedGrey(ours), referenceGrey(reference);
            int measured = 0;
            for (const bool right : {false, true})
                for (const bool bottom : {false, true}) {
                    const Shift shift = cornerShift(movedGrey, referenceGrey, right, bottom);
                    if (!shift.textured)
                        continue;
                    ++measured;
                    EXPECT_LE(std::abs(shift.dx), 0.1) << (right ? "right" : "left") << (bottom ? " bottom" : " top");
                    EXPECT_LE(std::abs(shift.dy), 0.1) << (right ? "right" : "left") << (bottom ? " bottom" : " top");
                }
            EXPECT_GE(measured, 2);
            EXPECT_GE(psnr(ours, reference), 40.0);
        }
    }
}

// A JPEG is decoded at full size unless the reduce after a shrink would
// still be a factor of 32 or more on both axes.
TEST(FittedLoader, JpegShrinkLeavesEnoughToReduce)
{
    struct Case {
        int w, h;
        Size target;
        int shrink;
    };
    const Case cases[] = {
        {6000, 4000, {1600, 1067}, 1}, {4032, 3024, {1024, 768}, 1}, {6000, 4000, {500, 333}, 1},
        {6000, 4000, {93, 62}, 2},     {6000, 4000, {94, 63}, 1},    {12000, 9000, {64, 48}, 4},
        {65500, 40000, {64, 39}, 8},   {1000, 10, {600, 6}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.target.width << "x" << c.target.height);
        EXPECT_EQ(jpegShrinkFor(c.w, c.h, c.target), c.shrink);
    }
}

namespace {

// A JPEG (quality 95, 4:2:0) of a picture libvips makes or changes.
QString saveJpeg(const SandBox &box, const QString &name, VipsImage *picture)
{
    const QString path = box.file(name);
    EXPECT_EQ(vips_jpegsave(picture, QFile::encodeName(path).constData(), "Q", 95, "subsample_mode",
                            VIPS_FOREIGN_SUBSAMPLE_ON, "strip", TRUE, nullptr),
              0);
    return path;
}

// A grey zone plate of side pixels as an RGB JPEG: cos(pi r^2 / side), its
// local frequency r / side cycles a pixel, the picture's Nyquist limit
// halfway to each side.
QString zonePlate(const SandBox &box, int side)
{
    VipsImage *zone = nullptr, *rgb = nullptr;
    EXPECT_EQ(vips_zone(&zone, side, side, "uchar", TRUE, nullptr), 0);
    VipsImage *bands[3] = {zone, zone, zone};
    EXPECT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
    rgb->Type = VIPS_INTERPRETATION_sRGB;
    const QString path = saveJpeg(box, QStringLiteral("zone.jpg"), rgb);
    g_object_unref(rgb);
    g_object_unref(zone);
    return path;
}

// What a zone plate of side source pixels fitted into a square picture keeps
// above the output's Nyquist limit: the RMS (levels) of its brightness over
// the ring where the plate's frequency lies above that limit and within the
// source's. A reduce that removes what the output cannot hold leaves the ring
// flat; moire shows as a larger RMS.
double aliasRms(const float *values, int width, int side)
{
    const double scale = double(side) / width;
    const double nyquistRadius = 0.5 * side / (scale * scale), sourceRadius = 0.5 * side / scale;
    double sum = 0, squares = 0;
    long count = 0;
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x) {
            const double r = std::hypot(x + 0.5 - width / 2.0, y + 0.5 - width / 2.0);
            if (r <= nyquistRadius || r >= sourceRadius)
                continue;
            const float *p = values + (std::size_t(y) * width + x) * 3;
            const double v = (p[0] + p[1] + p[2]) / 3.0;
            sum += v, squares += v * v, ++count;
        }
    const double mean = sum / double(count);
    return std::sqrt(squares / double(count) - mean * mean);
}

} // namespace

// Fitted well below its size, a JPEG comes out as the careful reduce of its
// full-size decode does, but for the rounding to levels: textured photos
// keep their detail, grainy bright ones their levels (the decoder's own
// scaling averages before it clips, which shifts highlights and shadows),
// and a zone plate shows no moire.
TEST(FittedLoader, ReducesAsTheFullSizeDecodeDoes)
{
    ensureVips();
    SandBox box;
    // A photo brightened until its highlights clip, with camera-like grain.
    VipsImage *photo = nullptr, *bright = nullptr, *noise = nullptr, *grainy = nullptr, *grain8 = nullptr;
    ASSERT_EQ(vips_jpegload(QFile::encodeName(corpus("photos/domestic_cattle.jpg")).constData(), &photo, nullptr), 0);
    ASSERT_EQ(vips_linear1(photo, &bright, 1.4, 40.0, nullptr), 0);
    ASSERT_EQ(vips_gaussnoise(&noise, photo->Xsize, photo->Ysize, "sigma", 6.0, "mean", 0.0, nullptr), 0);
    ASSERT_EQ(vips_add(bright, noise, &grainy, nullptr), 0);
    ASSERT_EQ(vips_cast(grainy, &grain8, VIPS_FORMAT_UCHAR, nullptr), 0);
    grain8->Type = VIPS_INTERPRETATION_sRGB;
    const QString grainyPath = saveJpeg(box, QStringLiteral("grainy.jpg"), grain8);
    // The same photo with an sRGB profile embedded, which libvips decodes
    // and converts (reduced first: the conversion barely moves its levels).
    const QString profiledPath = box.file(QStringLiteral("profiled.jpg"));
    ASSERT_EQ(vips_jpegsave(grain8, QFile::encodeName(profiledPath).constData(), "Q", 95, "profile", "srgb", nullptr),
              0);
    for (VipsImage *image : {grain8, grainy, noise, bright, photo})
        g_object_unref(image);

    struct Case {
        QString path;
        int side;
    };
    const Case cases[] = {
        {corpus("photos/domestic_cattle.jpg"), 546},   // 2048 wide: a reduce of 3.75
        {corpus("photos/human.jpg"), 520},             // 3072 wide: 5.9
        {corpus("photos/african_elephants.jpg"), 170}, // 2048 wide: 12
        {grainyPath, 500},
        {grainyPath, 170},
        {profiledPath, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path.toStdString() << " into " << c.side);
        const RgbImage ours = loadPicFitted(c.path, c.side, c.side);
        const Closeness close = closeness(ours, carefulReference(c.path, Size{ours.width, ours.height}));
        // Rounding alone gives 58.9 dB.
        EXPECT_GE(close.psnr, 56.0);
        for (const double shift : close.shift)
            EXPECT_LE(std::abs(shift), 0.05);
    }

    // A 1200-px zone plate fitted to 200: what is left above the output's
    // Nyquist limit is what the careful reduce leaves.
    const QString zone = zonePlate(box, 1200);
    const RgbImage fitted = loadPicFitted(zone, 200, 200);
    ASSERT_EQ(fitted.width, 200);
    const std::vector<float> reference = carefulReference(zone, Size{200, 200});
    const std::vector<float> ours(fitted.pixels.begin(), fitted.pixels.end());
    const double carefulRms = aliasRms(reference.data(), 200, 1200);
    EXPECT_LE(aliasRms(ours.data(), 200, 1200), carefulRms * 1.05 + 0.1) << "careful " << carefulRms;
}
