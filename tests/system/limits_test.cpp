// Size and memory limits for photos and logos, checked on tiny files whose
// headers claim huge pictures, and the blocking of every decoder but ours.

#include "base/error.h"
#include "pictures/bmpformat.h"
#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/photoformat.h"
#include "pictures/pictureprobe.h"
#include "pictures/vipsinit.h"
#include "pipeline/logo.h"
#include "pipeline/pnglogo.h"
#include "support/bombs.h"
#include "support/fixtures.h"

#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <vips/vips.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// A PNG of w x h with the given depth and colour type whose image data is the
// zlib stream of rawBytes zero bytes: all of the picture when rawBytes covers
// every row, otherwise a file that ends early.
QByteArray pngFile(quint32 w, quint32 h, int depth, int colourType, qsizetype rawBytes)
{
    const QByteArray ihdr = be32(w) + be32(h) + char(depth) + char(colourType) + QByteArray(3, '\0');
    const QByteArray zlib = qCompress(QByteArray(rawBytes, '\0'), 9).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

// A whole 64 x 64 RGB PNG with a text chunk claiming 1.5 GB (the file holds a
// few bytes of it) put before or after the image data.
QByteArray pngWithLyingChunk(bool beforeImageData)
{
    const QByteArray png = pngFile(64, 64, 8, 2, 64 * (1 + 64 * 3));
    const qsizetype idat = png.indexOf("IDAT") - 4;
    const qsizetype iend = png.indexOf("IEND") - 4;
    const QByteArray lying = be32(0x60000000) + QByteArray("tEXtComment\0hello", 17);
    if (beforeImageData)
        return png.left(idat) + lying + png.mid(idat);
    return png.left(iend) + lying;
}

// Filtered data of a whole 1-bit grey picture: a filter byte and w/8 bytes a row.
qsizetype wholeGreyBits(qint64 w, qint64 h)
{
    return qsizetype(h * (1 + (w + 7) / 8));
}

// A little-endian grey TIFF of w x h in one uncompressed strip of 16 bytes:
// far less than it claims.
QByteArray tiffFile(quint32 w, quint32 h)
{
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    const quint32 dataAt = 8 + 2 + 9 * 12 + 4;
    const Entry entries[] = {
        {256, 4, 1, w},      {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 1},  {262, 3, 1, 1},
        {273, 4, 1, dataAt}, {277, 3, 1, 1}, {278, 4, 1, h}, {279, 4, 1, 16},
    };
    QByteArray b = QByteArray("II*\0", 4) + le32(8) + le16(9);
    for (const Entry &e : entries)
        b += le16(e.tag) + le16(e.type) + le32(e.count) +
             (e.type == 3 ? le16(quint16(e.value)) + le16(0) : le32(e.value));
    return b + le32(0) + QByteArray(16, '\x80');
}

// The public baseline JPEG with its frame header changed to claim w x h.
QByteArray jpegFile(quint16 w, quint16 h)
{
    QByteArray b = readFile(corpus("jpeg-edge/testorig.jpg"));
    const qsizetype sof = b.indexOf(QByteArray("\xFF\xC0", 2));
    qToBigEndian(h, b.data() + sof + 5);
    qToBigEndian(w, b.data() + sof + 7);
    return b;
}

// A 24-bit BMP header claiming w x h (negative h: top row first) with a few pixels.
QByteArray bmpFile(qint32 w, qint32 h)
{
    return QByteArray("BM", 2) + le32(54 + 12) + le32(0) + le32(54) + le32(40) + le32(quint32(w)) + le32(quint32(h)) +
           le16(1) + le16(24) + le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0) +
           QByteArray(12, '\x40');
}

// The same header followed by every row it claims (grey), since a bitmap cut
// short is refused whatever its size.
QByteArray wholeBmpFile(qint32 w, qint32 h)
{
    const qsizetype rows = (qsizetype(w) * 3 + 3) / 4 * 4 * qAbs(qsizetype(h));
    return bmpFile(w, h).left(54) + QByteArray(rows, '\x40');
}

// Does the work, then ends the process: 0 when its peak resident size stayed
// under limitMb, 3 otherwise.
[[noreturn]] void workThenExitBySize(const std::function<void()> &work, long limitMb)
{
    work();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peakMb = usage.ru_maxrss / 1024;
    if (peakMb >= limitMb)
        std::fprintf(stderr, "peak resident size %ld MB\n", peakMb);
    std::exit(peakMb < limitMb ? 0 : 3);
}

// Runs work in a fresh process and checks that it ends normally with a peak
// resident size under limitMb: what was refused was refused before any
// memory was taken for it.
void expectSmallPeak(const std::function<void()> &work, long limitMb)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(workThenExitBySize(work, limitMb), testing::ExitedWithCode(0), "");
}

bool logoLoads(const QString &path)
{
    try {
        Logo::load(path);
        return true;
    } catch (const Error &) {
        return false;
    }
}

// loadPicFitted either fits the picture the probe saw or throws an Error naming the file.
void expectFittedOrError(const QString &path, const Probed &seen)
{
    try {
        const RgbImage image = loadPicFitted(path, 100, 100);
        ASSERT_GT(seen.w, 0);
        const Size fit = fitToBox(seen.w, seen.h, 100, 100);
        EXPECT_EQ(image.width, fit.width);
        EXPECT_EQ(image.height, fit.height);
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
}

} // namespace

// The photo limits (65535 a side, 200 million pixels) hold on every decoder
// path, decided from the header: at the limit the size is reported, beyond
// it the photo reads as 0 x 0 and the loader refuses it.
TEST(PhotoLimits, EveryDecoderRefusesOversizedHeaders)
{
    SandBox box;
    struct Case {
        const char *name;
        QByteArray bytes;
        int w, h; // what the probe reports
    };
    const Case cases[] = {
        {"side-over.png", pngFile(65536, 64, 1, 0, 64), 0, 0},
        {"side-at.png", pngFile(65535, 64, 1, 0, 64), 65535, 64},
        {"pixels-over.png", pngFile(20000, 10001, 1, 0, 64), 0, 0},
        {"pixels-at.png", pngFile(20000, 10000, 1, 0, 64), 20000, 10000},
        {"absurd.png", pngFile(0x7FFFFFFF, 0x7FFFFFFF, 8, 6, 64), 0, 0},
        {"side-over.tif", tiffFile(65536, 64), 0, 0},
        {"side-at.tif", tiffFile(65535, 64), 65535, 64},
        {"pixels-over.tif", tiffFile(20000, 10001), 0, 0},
        {"absurd.tiff", tiffFile(0xFFFFFFFF, 0xFFFFFFFF), 0, 0},
        {"pixels-over.jpg", jpegFile(20000, 10001), 0, 0},
        {"largest.jpg", jpegFile(65535, 65535), 0, 0},
        // libjpeg's own bound on a side is 65500.
        {"side-at.jpg", jpegFile(65500, 64), 65500, 64},
        {"side-over.jpg", jpegFile(65501, 64), 0, 0},
        {"side-over.bmp", bmpFile(65536, 64), 0, 0},
        {"side-at.bmp", wholeBmpFile(65535, 64), 65535, 64},
        {"pixels-over.bmp", bmpFile(20000, 10001), 0, 0},
        {"top-down-over.bmp", bmpFile(64, -65536), 0, 0},
        {"top-down-at.bmp", wholeBmpFile(64, -65535), 64, 65535},
        {"absurd.bmp", bmpFile(0x7FFFFFFF, -0x7FFFFFFF), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = box.write(c.name, c.bytes);
        const Probed seen = probedSize(path);
        EXPECT_EQ(seen.w, c.w);
        EXPECT_EQ(seen.h, c.h);
        if (c.w == 0) {
            EXPECT_THROW(loadPicFitted(path, 100, 100), Error);
        } else {
            // Within the limits the header is believed; the missing data then fails cleanly.
            expectFittedOrError(path, seen);
        }
    }
    // The public suite's absurd bitmap (3,000,000 x 2,000,000).
    const Probed big = probedSize(corpus("bmp-suite/b/reallybig.bmp"));
    EXPECT_EQ(big.w, 0);
    EXPECT_THROW(loadPicFitted(corpus("bmp-suite/b/reallybig.bmp"), 100, 100), Error);
}

// The logo limits (16384 a side, 64 million pixels) hold for every kind at load.
TEST(LogoLimits, EveryKindRefusesOversizedHeadersAtLoad)
{
    SandBox box;
    struct Case {
        const char *name;
        QByteArray bytes;
        bool loads;
    };
    const Case cases[] = {
        {"side-at.png", pngFile(16384, 1, 1, 0, wholeGreyBits(16384, 1)), true},
        {"side-over.png", pngFile(16385, 1, 1, 0, wholeGreyBits(16385, 1)), false},
        {"tall-over.png", pngFile(1, 16385, 1, 0, wholeGreyBits(1, 16385)), false},
        {"pixels-over.png", pngFile(16000, 4001, 1, 0, 64), false},
        {"side-over.tif", tiffFile(16385, 1), false},
        {"pixels-over.tiff", tiffFile(16000, 4001), false},
        {"side-over.jpg", jpegFile(16385, 8), false},
        {"pixels-over.jpeg", jpegFile(16000, 4001), false},
        {"side-over.bmp", bmpFile(16385, 1), false},
        {"top-down-over.bmp", bmpFile(1, -16385), false},
        {"pixels-over.bmp", bmpFile(16000, 4001), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = box.write(c.name, c.bytes);
        EXPECT_EQ(logoLoads(path), c.loads);
    }
    EXPECT_FALSE(logoLoads(corpus("bmp-suite/b/reallybig.bmp")));

    // The bounds themselves.
    EXPECT_NO_THROW(checkLogoSize(16384, 1));
    EXPECT_NO_THROW(checkLogoSize(16000, 4000));
    EXPECT_THROW(checkLogoSize(16385, 1), Error);
    EXPECT_THROW(checkLogoSize(16000, 4001), Error);
    EXPECT_THROW(checkLogoSize(0, 5), Error);
    EXPECT_THROW(checkLogoSize(5, -1), Error);
}

// A real decompression bomb: 50 kB of zlib that inflate to a whole
// 20000 x 20000 picture (400 million pixels). It is refused from its header
// as a photo and as a logo, and the process never grows big.
TEST(DecompressionBomb, RefusedFromTheHeaderWithoutTakingMemory)
{
    SandBox box;
    const QByteArray bomb = pngFile(20000, 20000, 1, 0, wholeGreyBits(20000, 20000));
    ASSERT_LT(bomb.size(), 200 * 1024);
    const QString photo = box.write("bomb.png", bomb);
    const QString named = box.write("bomb.jpg", bomb);
    const QString logo = box.write("logo/bomb.png", bomb);
    for (const QString &path : {photo, named}) {
        SCOPED_TRACE(path.toStdString());
        const Probed seen = probedSize(path);
        EXPECT_EQ(seen.w, 0);
        EXPECT_EQ(seen.h, 0);
        EXPECT_FALSE(isListablePhoto(path));
        EXPECT_THROW(loadPicFitted(path, 500, 500), Error);
    }
    EXPECT_FALSE(logoLoads(logo));
    expectSmallPeak(
        [&] {
            int w = 0, h = 0;
            getPicSize(photo, w, h);
            try {
                loadPicFitted(photo, 500, 500);
            } catch (const Error &) {
            }
            logoLoads(logo);
        },
        400);
}

// Headers within the limits over data that is not there: the 64-million-pixel
// 16-bit RGBA logo would need 768 MB if believed, and the 196-million-pixel
// photos stream their rows. None is a crash and nothing big is ever taken.
TEST(DecompressionBomb, ClaimsWithinTheLimitsOverMissingDataCostNothing)
{
    SandBox box;
    const QString logoPng = box.write("logo.png", pngFile(16000, 4000, 16, 6, 4096));
    const QString logoJpeg = box.write("logo.jpg", jpegFile(16000, 4000));
    const QString photoPng = box.write("photo.png", pngFile(14000, 14000, 8, 2, 4096));
    const QString photoTiff = box.write("photo.tif", tiffFile(14000, 14000));
    const QString photoJpeg = box.write("photo.jpg", jpegFile(14000, 14000));
    EXPECT_FALSE(logoLoads(logoPng));
    EXPECT_FALSE(logoLoads(logoJpeg));
    for (const QString &path : {photoPng, photoTiff, photoJpeg}) {
        SCOPED_TRACE(path.toStdString());
        const Probed seen = probedSize(path);
        EXPECT_EQ(seen.w, 14000);
        EXPECT_EQ(seen.h, 14000);
        // Damaged data fails, or (JPEG) decodes as far as it goes, as any damaged photo does.
        expectFittedOrError(path, seen);
    }
    expectSmallPeak(
        [&] {
            logoLoads(logoPng);
            logoLoads(logoJpeg);
            for (const QString &path : {photoPng, photoTiff, photoJpeg}) {
                try {
                    loadPicFitted(path, 300, 300);
                } catch (const Error &) {
                }
            }
        },
        400);
}

// A chunk claiming far more than the file holds is refused before libpng
// takes memory for it (it would clear 1.5 GB here). Before the image data it
// spoils the header: the probe gives 0 x 0 and the loader refuses it. After
// the image data a photo's decoder never reads it, so the photo is whole;
// a logo is read to its end and refused.
TEST(DecompressionBomb, ChunksLongerThanTheFileAreRefused)
{
    SandBox box;
    const QString before = box.write("before.png", pngWithLyingChunk(true));
    const QString after = box.write("after.png", pngWithLyingChunk(false));
    EXPECT_EQ(probedSize(before).w, 0);
    const Probed seen = probedSize(after);
    EXPECT_EQ(seen.w, 64);
    EXPECT_EQ(seen.h, 64);
    EXPECT_THROW(loadPicFitted(before, 100, 100), Error);
    EXPECT_EQ(loadPicFitted(after, 100, 100).width, 100);
    EXPECT_FALSE(logoLoads(before));
    EXPECT_FALSE(logoLoads(after));
    expectSmallPeak(
        [&] {
            for (const QString &path : {before, after}) {
                int w = 0, h = 0;
                getPicSize(path, w, h);
                try {
                    loadPicFitted(path, 100, 100);
                } catch (const Error &) {
                }
                logoLoads(path);
            }
        },
        400);
}

namespace {

// Tiny files of formats that libvips (or its plug-ins) could decode.
struct Foreign {
    const char *name;
    QByteArray bytes;
};

std::vector<Foreign> foreignFiles()
{
    return {
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"900\"><rect width=\"900\" "
                "height=\"900\"/></svg>"},
        {"pdf", "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>"
                "endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 900 900]>>endobj\ntrailer<</Root 1 0 R>>\n"
                "%%EOF\n"},
        {"ps", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 900 900\nnewpath 0 0 moveto 900 900 lineto stroke showpage\n"},
        {"gif", QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")},
        {"ppm", "P3\n100 100\n255\n0 0 0\n"},
        {"csv", "1,2,3\n4,5,6\n"},
        {"mat", "2 2\n1 2\n3 4\n"},
        {"hdr", QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n") + QByteArray(4, '\0')},
        {"fits", QByteArray("SIMPLE  =                    T") + QByteArray(2850, ' ')},
        {"jxl", QByteArray::fromBase64("/woBQFLcCAGoAJNhCQCACpVRxg1ezvV8+aHDYtrGdYa22rawhLHZXhgkJJQSbINhbKGSBA==")},
        {"v", QByteArray("\x08\xf2\xa6\xb6", 4) + QByteArray(60, '\0')},
    };
}

bool isLoader(GType type, const char *family)
{
    const GType base = g_type_from_name(family);
    return base != 0 && g_type_is_a(type, base);
}

void *collectLoader(GType type, void *list)
{
    static_cast<std::vector<GType> *>(list)->push_back(type);
    return nullptr;
}

} // namespace

// A .jpg (or any photo name) holding another format's content reports 0 x 0,
// and no decoder is asked about it: the sniffer names no format, the loader
// and the logo refuse it.
TEST(ForeignContent, UnderPhotoNamesReadsAsNothing)
{
    SandBox box;
    for (const Foreign &f : foreignFiles()) {
        for (const char *ext : {"jpg", "png", "tif", "bmp"}) {
            const QString path = box.write(QStringLiteral("%1-as.%2").arg(f.name, ext), f.bytes);
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(sniffPhotoFormat(path), PhotoFormat::Unknown);
            const Probed seen = probedSize(path);
            EXPECT_EQ(seen.w, 0);
            EXPECT_EQ(seen.h, 0);
            EXPECT_THROW(loadPicFitted(path, 100, 100), Error);
            EXPECT_FALSE(logoLoads(path));
        }
    }
}

// Once started, libvips has every loader blocked but its JPEG, PNG, TIFF,
// HEIF and WebP ones: even asked by name or by its own search, no other one runs.
TEST(ForeignContent, EveryOtherLibvipsLoaderIsBlocked)
{
    ensureVips();
    std::vector<GType> loaders;
    vips_type_map_all(g_type_from_name("VipsForeignLoad"), collectLoader, &loaders);
    ASSERT_GT(loaders.size(), 10u);
    int allowed = 0;
    for (const GType type : loaders) {
        // Blocking marks the classes that can run; abstract ones never do.
        if (G_TYPE_IS_ABSTRACT(type))
            continue;
        auto *klass = static_cast<VipsOperationClass *>(g_type_class_ref(type));
        const bool blocked = (klass->flags & VIPS_OPERATION_BLOCKED) != 0;
        const bool ours = isLoader(type, "VipsForeignLoadJpeg") || isLoader(type, "VipsForeignLoadPng") ||
                          isLoader(type, "VipsForeignLoadTiff") || isLoader(type, "VipsForeignLoadHeif") ||
                          isLoader(type, "VipsForeignLoadWebp");
        EXPECT_EQ(blocked, !ours) << g_type_name(type);
        allowed += ours ? 1 : 0;
        g_type_class_unref(klass);
    }
    EXPECT_GE(allowed, 5);

    SandBox box;
    for (const Foreign &f : foreignFiles()) {
        const QString path = box.write(QStringLiteral("file.%1").arg(f.name), f.bytes);
        SCOPED_TRACE(path.toStdString());
        const QByteArray name = QFile::encodeName(path);
        VipsImage *image = vips_image_new_from_file(name.constData(), nullptr);
        EXPECT_EQ(image, nullptr);
        if (image)
            g_object_unref(image);
        takeVipsError();
        // Whatever loader libvips' own search would pick is one of the blocked ones.
        if (const char *found = vips_foreign_find_load(name.constData())) {
            const GType type = g_type_from_name(found);
            auto *klass = static_cast<VipsOperationClass *>(g_type_class_ref(type));
            EXPECT_TRUE(klass->flags & VIPS_OPERATION_BLOCKED) << found;
            g_type_class_unref(klass);
        }
        takeVipsError();
    }
    // Asked by name, a blocked loader refuses to run.
    VipsImage *out = nullptr;
    const QByteArray gif = QFile::encodeName(box.write("direct.gif", foreignFiles()[3].bytes));
    EXPECT_NE(vips_gifload(gif.constData(), &out, nullptr), 0);
    EXPECT_TRUE(takeVipsError().contains(QStringLiteral("blocked")));
    // Our three still work.
    for (const char *file : {"png-suite/basn2c08.png", "jpeg-edge/testorig.jpg", "tiff/jello.tif"}) {
        VipsImage *image = vips_image_new_from_file(QFile::encodeName(corpus(file)).constData(), nullptr);
        EXPECT_NE(image, nullptr) << file;
        if (image)
            g_object_unref(image);
    }
}
