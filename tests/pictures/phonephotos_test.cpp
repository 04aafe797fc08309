#include "base/error.h"
#include "pictures/bmpformat.h"
#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/phonephotos.h"
#include "pictures/photoformat.h"
#include "pictures/pictureprobe.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

const PhoneFormat kFormats[] = {PhoneFormat::Heic, PhoneFormat::Avif, PhoneFormat::Webp};

// Mean absolute difference per channel over the columns [from, to) of two
// pictures of one size.
double meanDifference(const RgbImage &a, const RgbImage &b, int from = 0, int to = -1)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height || a.isEmpty())
        return 255;
    if (to < 0)
        to = a.width;
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = from; x < to; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
    return sum / (double(a.height) * (to - from) * 3);
}

// The smallest channel value over the columns [from, to).
int darkest(const RgbImage &image, int from, int to)
{
    int least = 255;
    for (int y = 0; y < image.height; ++y)
        for (int x = from; x < to; ++x)
            for (int c = 0; c < 3; ++c)
                least = std::min(least, int(image.at(x, y)[c]));
    return least;
}

// The message loadPicFitted fails with; empty when it loads.
QString loadFailure(const QString &path)
{
    try {
        loadPicFitted(path, 240, 240);
        return {};
    } catch (const Error &e) {
        return e.message();
    }
}

// A photo stored on its side: 1200 x 1800 with EXIF orientation 6, shown 1800 x 1200.
constexpr const char *kSideways = "exif-orientation/Landscape_6.jpg";

QByteArray fileMadeFrom(VipsImage *image, PhoneFormat format, const SandBox &box, int bitDepth = 8)
{
    const QString path = box.file(QStringLiteral("made"));
    const QString why = savePhone(image, path, format, bitDepth);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    return readFile(path);
}

} // namespace

// The format is told by the first bytes: the ftyp box's major brand or any
// of its compatible brands for HEIF, the RIFF form type for WebP.
TEST(PhoneSniff, BrandsAndRiffForm)
{
    const auto ftyp = [](const QByteArray &major, const QByteArray &compatible) {
        return be32(quint32(16 + compatible.size())) + "ftyp" + major + QByteArray(4, '\0') + compatible + be32(8) +
               "free";
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        PhotoFormat format;
    };
    const Case cases[] = {
        {"heic", ftyp("heic", "mif1heic"), PhotoFormat::Heif},
        {"heix", ftyp("heix", ""), PhotoFormat::Heif},
        {"mif1 major", ftyp("mif1", "miaf"), PhotoFormat::Heif},
        {"msf1 sequence", ftyp("msf1", "iso8"), PhotoFormat::Heif},
        {"hevc sequence", ftyp("hevc", ""), PhotoFormat::Heif},
        {"avif", ftyp("avif", "avifmif1miaf"), PhotoFormat::Heif},
        {"avis", ftyp("avis", ""), PhotoFormat::Heif},
        {"heic only compatible", ftyp("isom", "iso8heic"), PhotoFormat::Heif},
        {"mp4 video", ftyp("isom", "isomiso2avc1mp41"), PhotoFormat::Unknown},
        {"quicktime", ftyp("qt  ", "qt  "), PhotoFormat::Unknown},
        // A brand in the box after ftyp is no brand of the file.
        {"brand past the box", be32(16) + "ftyp" + "isom" + QByteArray(4, '\0') + be32(12) + "heic",
         PhotoFormat::Unknown},
        {"ftyp too short", be32(12) + "ftyp" + "heic", PhotoFormat::Unknown},
        {"webp", "RIFF" + le32(4) + "WEBPVP8 ", PhotoFormat::Webp},
        {"wave", "RIFF" + le32(4) + "WAVEfmt ", PhotoFormat::Unknown},
        {"riff cut", "RIFF" + le32(4) + "WEB", PhotoFormat::Unknown},
        {"jpeg still", QByteArray::fromHex("ffd8ffe0"), PhotoFormat::Jpeg},
    };
    SandBox box;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(photoFormatOfBytes(reinterpret_cast<const unsigned char *>(c.bytes.constData()), c.bytes.size()),
                  c.format);
        EXPECT_EQ(sniffPhotoFormat(box.write(QStringLiteral("sniffed"), c.bytes)), c.format);
    }
}

// Each format, as a phone or a converter writes it, probes at its upright
// size and fits like the JPEG it was made from: turned upright exactly once,
// whether the turn is the EXIF orientation (WebP) or the file's own rotation
// property (HEIF, even with the EXIF orientation phones write beside it).
TEST(PhonePhotos, FitUprightLikeTheJpeg)
{
    for (const PhoneFormat format : kFormats)
        SKIP_WITHOUT_ENCODER(format);
    const RgbImage reference = loadPicFitted(corpus(kSideways), 240, 240);
    ASSERT_EQ(reference.width, 240);
    ASSERT_EQ(reference.height, 160);
    const VipsImagePtr sideways = corpusPicture(kSideways, 0.25); // 300 x 450, orientation 6
    ASSERT_TRUE(sideways);
    const VipsImagePtr straight = upright(sideways.get());
    ASSERT_TRUE(straight);

    SandBox box;
    struct Case {
        const char *name;
        PhoneFormat format;
        VipsImage *picture;
        bool rotationProperty;
        int bitDepth;
    };
    const Case cases[] = {
        {"heic upright.heic", PhoneFormat::Heic, straight.get(), false, 8},
        {"avif upright.avif", PhoneFormat::Avif, straight.get(), false, 8},
        {"heic 10 bits.heic", PhoneFormat::Heic, straight.get(), false, 10},
        {"webp upright.webp", PhoneFormat::Webp, straight.get(), false, 8},
        {"webp exif 6.webp", PhoneFormat::Webp, sideways.get(), false, 8},
        {"heic irot and exif 6.heic", PhoneFormat::Heic, sideways.get(), true, 8},
        {"avif irot and exif 6.avif", PhoneFormat::Avif, sideways.get(), true, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = fileMadeFrom(c.picture, c.format, box, c.bitDepth);
        if (c.rotationProperty)
            bytes = withHeifRotation(bytes, 3); // three quarters counter-clockwise, as orientation 6
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = box.write(QString::fromUtf8(c.name), bytes);
        const Probed seen = probedSize(path);
        EXPECT_EQ(seen.w, 450);
        EXPECT_EQ(seen.h, 300);
        const RgbImage fitted = loadPicFitted(path, 240, 240);
        EXPECT_LT(meanDifference(fitted, reference), 4.0);
    }
}

// A picture with alpha is flattened onto white, like a PNG: the transparent
// half comes out white, the opaque half as the photo.
TEST(PhonePhotos, AlphaFlattenedOntoWhite)
{
    for (const PhoneFormat format : kFormats)
        SKIP_WITHOUT_ENCODER(format);
    const RgbImage reference = loadPicFitted(corpus(kSideways), 240, 240);
    const VipsImagePtr straight = upright(corpusPicture(kSideways, 0.25).get());
    ASSERT_TRUE(straight);
    const VipsImagePtr halfClear = withLeftHalfTransparent(straight.get());
    ASSERT_TRUE(halfClear);
    ASSERT_TRUE(vips_image_hasalpha(halfClear.get()));
    SandBox box;
    for (const PhoneFormat format : kFormats) {
        SCOPED_TRACE(nameOf(format));
        const QString path = box.write(QStringLiteral("alpha.%1").arg(nameOf(format)).toLower(),
                                       fileMadeFrom(halfClear.get(), format, box));
        const RgbImage fitted = loadPicFitted(path, 240, 240);
        ASSERT_EQ(fitted.width, 240);
        // Away from the edge, which the resample blends.
        EXPECT_GE(darkest(fitted, 0, 112), 250);
        EXPECT_LT(meanDifference(fitted, reference, 128, 240), 4.0);
    }
}

// What the bytes hold decides, whatever photo extension the name has; a
// format we do not decode under a phone photo's name is refused with a
// message saying what the file is not.
TEST(PhonePhotos, ContentWinsOverTheName)
{
    SKIP_WITHOUT_ENCODER(PhoneFormat::Webp);
    SandBox box;
    const VipsImagePtr straight = upright(corpusPicture(kSideways, 0.25).get());
    ASSERT_TRUE(straight);
    const QByteArray webp = fileMadeFrom(straight.get(), PhoneFormat::Webp, box);
    const QByteArray jpeg = readFile(corpus("jpeg-edge/testorig.jpg"));
    struct Case {
        const char *name;
        QByteArray bytes;
        int w, h;
    };
    const Case readable[] = {
        {"webp.heic", webp, 450, 300},
        {"webp.avif", webp, 450, 300},
        {"jpeg.webp", jpeg, 227, 149},
        {"jpeg.HEIC", jpeg, 227, 149},
    };
    for (const Case &c : readable) {
        SCOPED_TRACE(c.name);
        const QString path = box.write(QString::fromUtf8(c.name), c.bytes);
        const Probed seen = probedSize(path);
        EXPECT_EQ(seen.w, c.w);
        EXPECT_EQ(seen.h, c.h);
        EXPECT_EQ(loadFailure(path), QString());
    }
    const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    const QByteArray jxl =
        QByteArray::fromBase64("/woBQFLcCAGoAJNhCQCACpVRxg1ezvV8+aHDYtrGdYa22rawhLHZXhgkJJQSbINhbKGSBA==");
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"900\"/>";
    const Case refused[] = {{"gif.webp", gif, 0, 0}, {"jxl.avif", jxl, 0, 0}, {"svg.heic", svg, 0, 0}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        const QString path = box.write(QString::fromUtf8(c.name), c.bytes);
        EXPECT_EQ(sniffPhotoFormat(path), PhotoFormat::Unknown);
        const Probed seen = probedSize(path);
        EXPECT_EQ(seen.w, 0);
        EXPECT_EQ(seen.h, 0);
        EXPECT_EQ(loadFailure(path),
                  QStringLiteral("Не удалось прочитать фотографию %1: файл не является изображением BMP, JPEG, PNG, "
                                 "TIFF, HEIF (HEIC, AVIF) или WebP")
                      .arg(path));
    }
}

// A file of several pictures gives its primary one, wherever it is stored.
TEST(PhonePhotos, SeveralPicturesGiveThePrimary)
{
    SKIP_WITHOUT_ENCODER(PhoneFormat::Heic);
    // Two pages of 64 x 64: red above, blue below.
    std::vector<unsigned char> pixels(64 * 128 * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const bool red = i < pixels.size() / 2;
        pixels[i] = red ? 220 : 20;
        pixels[i + 1] = 20;
        pixels[i + 2] = red ? 20 : 220;
    }
    const VipsImagePtr pages =
        vipsImage(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 64, 128, 3, VIPS_FORMAT_UCHAR));
    ASSERT_TRUE(pages);
    pages->Type = VIPS_INTERPRETATION_sRGB;
    vips_image_set_int(pages.get(), VIPS_META_PAGE_HEIGHT, 64);
    SandBox box;
    const QByteArray two = fileMadeFrom(pages.get(), PhoneFormat::Heic, box);
    const std::vector<int> items = heifPictureItems(two);
    ASSERT_EQ(items.size(), 2u);
    struct Case {
        const char *name;
        int primary;
        bool red;
    };
    for (const Case &c : {Case{"first.heic", items[0], true}, Case{"second.heic", items[1], false}}) {
        SCOPED_TRACE(c.name);
        const QString path = box.write(QString::fromUtf8(c.name), withPrimary(two, c.primary));
        const Probed seen = probedSize(path);
        EXPECT_EQ(seen.w, 64);
        EXPECT_EQ(seen.h, 64);
        const RgbImage fitted = loadPicFitted(path, 64, 64);
        ASSERT_EQ(fitted.height, 64);
        const Means means = channelMeans(fitted);
        EXPECT_NEAR(means.r, c.red ? 220 : 20, 12);
        EXPECT_NEAR(means.b, c.red ? 20 : 220, 12);
    }
}

// A file cut short, anywhere from its header to its last byte, is refused
// before decoding as cut, never read as a picture.
TEST(PhonePhotos, CutFilesAreRefusedAsCut)
{
    SandBox box;
    const VipsImagePtr straight = upright(corpusPicture(kSideways, 0.25).get());
    ASSERT_TRUE(straight);
    for (const PhoneFormat format : kFormats) {
        if (!encoderMissing(format).isEmpty())
            continue;
        const QByteArray whole = fileMadeFrom(straight.get(), format, box);
        const QString family = format == PhoneFormat::Webp ? QStringLiteral("WebP") : QStringLiteral("HEIF");
        for (const qsizetype cut :
             {qsizetype(40), whole.size() / 10, whole.size() / 2, whole.size() - 100, whole.size() - 1}) {
            SCOPED_TRACE(testing::Message() << nameOf(format) << " cut to " << cut << " of " << whole.size());
            const QString path = box.write(QStringLiteral("cut.%1").arg(nameOf(format)).toLower(), whole.left(cut));
            EXPECT_EQ(probedSize(path).w, 0);
            EXPECT_EQ(loadFailure(path),
                      QStringLiteral("Не удалось прочитать фотографию %1: файл %2 обрезан: его данные выходят за "
                                     "конец файла")
                          .arg(path, family));
        }
        // Whole, it loads.
        const QString path = box.write(QStringLiteral("whole.%1").arg(nameOf(format)).toLower(), whole);
        EXPECT_EQ(loadFailure(path), QString());
    }
}

// Only the HEIF and WebP loaders join the JPEG, PNG and TIFF ones: JPEG XL,
// GIF, SVG and the rest stay blocked, even asked for by name.
TEST(PhonePhotos, OnlyHeifAndWebpLoadersJoinTheAllowList)
{
    ensureVips();
    const auto blocked = [](const char *nickname) {
        const GType type = vips_type_find("VipsOperation", nickname);
        EXPECT_NE(type, GType(0)) << nickname;
        if (type == 0)
            return true;
        auto *klass = static_cast<VipsOperationClass *>(g_type_class_ref(type));
        const bool result = (klass->flags & VIPS_OPERATION_BLOCKED) != 0;
        g_type_class_unref(klass);
        return result;
    };
    for (const char *open : {"heifload", "heifload_source", "webpload", "webpload_source"})
        EXPECT_FALSE(blocked(open)) << open;
    for (const char *closed : {"jxlload", "jxlload_source", "gifload", "gifload_source", "svgload", "svgload_source",
                               "magickload", "pdfload"}) {
        if (vips_type_find("VipsOperation", closed) != 0) {
            EXPECT_TRUE(blocked(closed)) << closed;
        }
    }
    SandBox box;
    const QByteArray jxl =
        QByteArray::fromBase64("/woBQFLcCAGoAJNhCQCACpVRxg1ezvV8+aHDYtrGdYa22rawhLHZXhgkJJQSbINhbKGSBA==");
    VipsImage *out = nullptr;
    EXPECT_NE(vips_jxlload(encodeFileName(box.write("direct.jxl", jxl)).constData(), &out, nullptr), 0);
    EXPECT_TRUE(takeVipsError().contains(QStringLiteral("blocked")));
}
