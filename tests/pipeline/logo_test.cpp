/*
 * Checks how logo files are recognised, decoded and drawn into an RGB photo, using corpus pictures
 * and small files written on the spot. A typical test loads a Logo, draws it over a known
 * background and compares each pixel with an independent reading by Qt or with a blend computed
 * here. The helpers supply that background, the reference decoding and the rounding rule of the
 * blend. The later tests cover what the kinds share: clipping, empty and reversed rectangles, and
 * copies used from several threads. Since many checks sit inside loops over pixels or files,
 * counters and minimum numbers make sure that the interesting cases really occurred.
 */
#include "pipeline/logo.h"

#include "base/error.h"
#include "pipeline/pnglogo.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vindrel;
using vindrel::test::corpus;
using vindrel::test::SandBox;

namespace {

// A photo whose every channel differs from its neighbours, so a blend shows.
RgbImage patternPhoto(int width, int height)
{
    // One step right adds 29 to a channel and one step down adds 71, modulo 256. Pixel (0, 0) is
    // 5, 102, 199 and pixel (1, 0) is 34, 131, 228, so a result shifted by one pixel does not
    // match either.
    RgbImage photo(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                photo.at(x, y)[c] = std::uint8_t((x * 29 + y * 71 + c * 97 + 5) % 256);
    return photo;
}

bool samePixels(const RgbImage &a, const RgbImage &b)
{
    // The sizes are compared first because a 2 x 8 and a 4 x 4 picture hold the same number of
    // bytes.
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// Gives the reference picture the logo code is measured against. The conversion to ARGB32 keeps
// colours unmultiplied by alpha, so the channels can be compared or blended directly.
QImage qtDecode(const QString &path, const char *format)
{
    QImageReader reader(path, format);
    const QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

Logo loadCorpus(const char *relative)
{
    return Logo::load(corpus(QString::fromLatin1(relative)));
}

int alphaBlend(int s, int a, int d)
{
    // Adding 127 before the division rounds to the nearest level. With s = 200, a = 128 and d =
    // 100 the sum is 38427, which gives 150. The ends are exact: alpha 255 returns s and alpha 0
    // returns d.
    return (s * a + d * (255 - a) + 127) / 255;
}

} // namespace

TEST(LogoKindOf, ByTheLastComponentsExtensionIgnoringCase)
{
    // A name that is nothing but an extension, like .PNG, still counts, while a dot in a folder
    // name does not: a.b/c has no extension and /folder.png/ has an empty last component. Only the
    // final extension decides, so logo.png.txt is no logo. The Windows path needs no special care,
    // as its last dot still stands before png.
    const std::pair<const char *, LogoKind> cases[] = {
        {"/home/me/logo.bmp", LogoKind::Bitmap},
        {"logo.BMP", LogoKind::Bitmap},
        {"a.jpg", LogoKind::Jpeg},
        {"a.JPEG", LogoKind::Jpeg},
        {".PNG", LogoKind::Png},
        {"/x/y.z/logo.png", LogoKind::Png},
        {"a.tif", LogoKind::Tiff},
        {"a.TiFf", LogoKind::Tiff},
        {"a.ico", LogoKind::Icon},
        {"a.emf", LogoKind::Metafile},
        {"a.WMF", LogoKind::Metafile},
        {"a.b/c", LogoKind::None},
        {"x.jpe", LogoKind::None},
        {"x.jfif", LogoKind::None},
        {".gif", LogoKind::None},
        {"", LogoKind::None},
        {"logo.", LogoKind::None},
        {"logo", LogoKind::None},
        {"logo.png.txt", LogoKind::None},
        {"/folder.png/", LogoKind::None},
        {"C:\\logos\\a.png", LogoKind::Png},
        {"archive.tar.png", LogoKind::Png},
    };
    for (const auto &[path, kind] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(logoKindOf(QString::fromLatin1(path)), kind);
    }
}

// Loading has a single way to report trouble: an Error, whatever went wrong. Each path below
// stands for a different reason, from an empty path to damaged content.
TEST(LogoLoad, EveryFailureThrows)
{
    SandBox box;
    QFile png(corpus(QStringLiteral("png-suite/basn6a08.png")));
    // The real PNG and JPEG bytes are reused under wrong names below. They have to be good
    // pictures, or a refusal would not show that the extension caused it.
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const QByteArray pngBytes = png.readAll();
    QFile jpeg(corpus(QStringLiteral("jpeg-edge/testorig.jpg")));
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    const QByteArray jpegBytes = jpeg.readAll();
    // A folder named folder.png passes the extension test and must fail on reading. The last group
    // holds files whose extension is a logo kind but whose content cannot be used.
    const QString paths[] = {
        QString(),
        box.file(QStringLiteral("missing.png")),
        box.file(QStringLiteral("missing.bmp")),
        box.file(QStringLiteral("missing.tif")),
        box.mkdir(QStringLiteral("folder.png")),
        // good pictures under extensions that are not logo kinds
        box.write(QStringLiteral("logo.gif"), pngBytes),
        box.write(QStringLiteral("logo.jpe"), jpegBytes),
        box.write(QStringLiteral("logo.jfif"), jpegBytes),
        box.write(QStringLiteral("logo"), pngBytes),
        // metafiles have no renderer here
        box.write(QStringLiteral("logo.emf"), QByteArray(200, '\1')),
        box.write(QStringLiteral("logo.wmf"), QByteArray(200, '\1')),
        // content of another kind: each kind has one decoder only
        box.write(QStringLiteral("png.bmp"), pngBytes),
        box.write(QStringLiteral("jpeg.png"), jpegBytes),
        box.write(QStringLiteral("png.jpg"), pngBytes),
        box.write(QStringLiteral("png.tif"), pngBytes),
        box.write(QStringLiteral("png.ico"), pngBytes),
        box.write(QStringLiteral("empty.jpg"), {}),
        box.write(QStringLiteral("half.jpg"), jpegBytes.left(jpegBytes.size() / 2)),
        // damaged or refused content
        corpus(QStringLiteral("jpeg-edge/african_elephants_truncated_file.jpg")),
        corpus(QStringLiteral("jpeg-edge/monkey12.jpg")),
        corpus(QStringLiteral("png-suite/xcsn0g01.png")),
        corpus(QStringLiteral("bmp-suite/b/reallybig.bmp")),
        corpus(QStringLiteral("bmp-suite/b/shortfile.bmp")),
        corpus(QStringLiteral("tiff/zackthecat.tif")),
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // An exception of another type fails the test too, so errors from the decoding libraries
        // must not get through as they are.
        EXPECT_THROW(Logo::load(path), Error);
    }
}

TEST(LogoLoad, EverySuiteFileLoadsOrThrowsWithoutCrashing)
{
    // Odd, questionable and broken bitmaps and TIFFs: each either decodes to a
    // drawable picture or fails with Error; nothing else may happen.
    int loaded = 0, refused = 0;
    for (const char *folder : {"bmp-suite/b", "bmp-suite/q", "bmp-suite/x", "tiff"}) {
        const QDir dir(corpus(QString::fromLatin1(folder)));
        for (const QString &name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(dir.filePath(name).toStdString());
            // Only Error counts as a refusal; another exception would end the test as failed.
            try {
                const Logo logo = Logo::load(dir.filePath(name));
                RgbImage photo(40, 30);
                // The rectangle runs from -3 to 42 across a 40 pixel wide photo and from -3 to 32
                // down a 30 pixel high one. It overhangs all four sides, so clipping is exercised
                // with each picture that loads.
                logo.drawInto(photo, -3, -3, 45, 35);
                ++loaded;
            } catch (const Error &) {
                ++refused;
            }
        }
    }
    // These minimums catch an absent corpus folder, and also a loader that refuses everything or
    // accepts everything, neither of which the loop itself would notice.
    EXPECT_GT(loaded, 50);
    EXPECT_GT(refused, 10);
}

TEST(LogoLoad, EachKindLoadsAtItsOwnSize)
{
    struct Case {
        const char *file;
        LogoKind kind;
        int width, height;
    };
    // The sizes are those stored in the pictures, not those in their names: the file called 107x76
    // is really 104 pixels wide. For icons the expected size is that of the largest image inside.
    const Case cases[] = {
        {"logos/nsis-header-nsis3-branding.bmp", LogoKind::Bitmap, 150, 57},
        {"logos/nsis-wizard-llama.bmp", LogoKind::Bitmap, 164, 314},
        {"jpeg-edge/testorig.jpg", LogoKind::Jpeg, 227, 149},
        {"logos/graphicsmagick-gm-107x76.png", LogoKind::Png, 104, 76},
        {"tiff/rgb-3c-8b.tiff", LogoKind::Tiff, 157, 151},
        {"tiff/strike.tif", LogoKind::Tiff, 256, 200},
        {"logos/nsis-nsis3-install.ico", LogoKind::Icon, 256, 256}, // the largest image
        {"logos/nsis-modern-install.ico", LogoKind::Icon, 48, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Logo logo = loadCorpus(c.file);
        EXPECT_TRUE(logo.isPresent());
        EXPECT_EQ(logo.kind(), c.kind);
        EXPECT_EQ(logo.width(), c.width);
        EXPECT_EQ(logo.height(), c.height);
        const QImage image = logo.toImage();
        // Tests below read alpha and colours with pixel(), so they rely on each kind giving the
        // same unmultiplied format, even when the picture has no transparency.
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
    }
}

// A default Logo is a valid object meaning that there is none. Its size is zero, its image is
// null, and drawing it must leave the photo as it was, so callers need no check before drawing.
TEST(LogoLoad, NoLogoDrawsNothing)
{
    const Logo none;
    EXPECT_FALSE(none.isPresent());
    EXPECT_EQ(none.width(), 0);
    EXPECT_EQ(none.height(), 0);
    EXPECT_EQ(none.kind(), LogoKind::None);
    EXPECT_TRUE(none.toImage().isNull());
    const RgbImage before = patternPhoto(20, 20);
    RgbImage photo = before;
    none.drawInto(photo, 0, 0, 20, 20);
    EXPECT_TRUE(samePixels(photo, before));
}

TEST(LogoBitmap, StampsAnOpaqueRectangleOfTheBitmapsPixels)
{
    // 24-bit, 4-bit palette, and 32-bit with a real alpha channel that is ignored.
    for (const char *file :
         {"logos/nsis-header-nsis3-branding.bmp", "logos/nsis-wizard-llama.bmp", "bmp-suite/q/rgba32-1.bmp"}) {
        SCOPED_TRACE(file);
        const Logo logo = loadCorpus(file);
        const QImage oracle = qtDecode(corpus(QString::fromLatin1(file)), "bmp");
        const int w = logo.width(), h = logo.height();
        // The same stamp goes onto black and onto white. If alpha had any effect, a translucent
        // pixel would differ between the two, so matching the bitmap's colour on both proves the
        // stamp opaque. The photos are 4 pixels larger each way, leaving a border of 2 that must
        // keep its background.
        RgbImage black(w + 4, h + 4, 0), white(w + 4, h + 4, 255);
        logo.drawInto(black, 2, 2, w, h);
        logo.drawInto(white, 2, 2, w, h);
        int translucent = 0;
        for (int y = 0; y < h + 4; ++y)
            for (int x = 0; x < w + 4; ++x) {
                // With the stamp at (2, 2), the photo pixel (x, y) belongs to bitmap pixel (x - 2,
                // y - 2); outside the stamp the expected colour is the background.
                const bool inside = x >= 2 && y >= 2 && x < w + 2 && y < h + 2;
                const QRgb want = inside ? oracle.pixel(x - 2, y - 2) : 0;
                // The alpha is read from Qt's decoding, as the logo reports none for a bitmap.
                if (inside && qAlpha(want) < 255)
                    ++translucent;
                for (int c = 0; c < 3; ++c) {
                    const int channel[3] = {qRed(want), qGreen(want), qBlue(want)};
                    ASSERT_EQ(black.at(x, y)[c], inside ? channel[c] : 0) << x << "," << y;
                    ASSERT_EQ(white.at(x, y)[c], inside ? channel[c] : 255) << x << "," << y;
                }
            }
        if (QString::fromLatin1(file).contains(QLatin1String("rgba32"))) {
            EXPECT_GT(translucent, 0); // the file does carry alpha, and it made no difference
        }
    }
}

TEST(LogoBitmap, EveryGoodSuiteFileLoadsAndCutOnesThrow)
{
    const QDir good(corpus(QStringLiteral("bmp-suite/g")));
    const QStringList files = good.entryList({QStringLiteral("*.bmp")});
    // The exact number is asserted so that a missing or partial folder cannot pass as an empty
    // loop.
    ASSERT_EQ(files.size(), 27);
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const Logo logo = Logo::load(good.filePath(name));
        EXPECT_EQ(QSize(logo.width(), logo.height()), QImage(good.filePath(name), "bmp").size());
    }
    // Cut in the pixel rows: Qt alone would fill the rest with blank rows.
    SandBox box;
    QFile source(corpus(QStringLiteral("logos/nsis-header-nsis3-branding.bmp")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    // The uncut copy is loaded first, from the same folder and by the same route, so the failure
    // of the next file can only come from the missing half.
    EXPECT_NO_THROW(Logo::load(box.write(QStringLiteral("whole.bmp"), whole)));
    EXPECT_THROW(Logo::load(box.write(QStringLiteral("cut.bmp"), whole.left(whole.size() / 2))), Error);
    EXPECT_THROW(Logo::load(corpus(QStringLiteral("bmp-suite/b/shortfile.bmp"))), Error);
}

TEST(LogoBitmap, StretchesByNearestNeighbour)
{
    const Logo logo = loadCorpus("logos/nsis-wizard-llama.bmp"); // 164 x 314
    const QImage oracle = qtDecode(corpus(QStringLiteral("logos/nsis-wizard-llama.bmp")), "bmp");
    struct Size {
        int dw, dh;
    };
    // The four sizes shrink both sides, enlarge both by uneven factors, keep the size, and reduce
    // the picture to a mere 2 x 2.
    for (const Size s : {Size{41, 100}, Size{500, 333}, Size{164, 314}, Size{2, 2}}) {
        SCOPED_TRACE(testing::Message() << s.dw << " x " << s.dh);
        RgbImage photo(s.dw, s.dh, 0);
        logo.drawInto(photo, 0, 0, s.dw, s.dh);
        for (int v = 0; v < s.dh; ++v)
            for (int u = 0; u < s.dw; ++u) {
                // The expected pixel is looked up through logoSourceIndex, once for the column out
                // of 164 and once for the row out of 314, which ties the drawing to that mapping.
                // A smoothing stretch would mix neighbouring pixels and fail wherever they differ.
                const QRgb want = oracle.pixel(logoSourceIndex(u, s.dw, 164), logoSourceIndex(v, s.dh, 314));
                // Red and blue are the two channels that would trade places if the byte order were
                // mixed up.
                ASSERT_EQ(photo.at(u, v)[0], qRed(want)) << u << "," << v;
                ASSERT_EQ(photo.at(u, v)[2], qBlue(want)) << u << "," << v;
            }
    }
}

TEST(LogoJpeg, DecodesFullyToRgb)
{
    // Against Qt's reading, which uses the same library with its defaults;
    // the second file is arithmetic-coded.
    for (const char *file :
         {"jpeg-edge/testorig.jpg", "jpeg-edge/testimgari.jpg", "photos/a6-landscape-photo-srgb.jpg"}) {
        SCOPED_TRACE(file);
        const QImage decoded = loadCorpus(file).toImage();
        const QImage oracle = qtDecode(corpus(QString::fromLatin1(file)), "jpeg");
        ASSERT_EQ(decoded.size(), oracle.size());
        // The largest difference over all pixels is collected instead of stopping at the first, so
        // a failure tells how far apart the decoders are.
        int worst = 0;
        for (int y = 0; y < oracle.height(); ++y)
            for (int x = 0; x < oracle.width(); ++x) {
                const QRgb a = decoded.pixel(x, y), b = oracle.pixel(x, y);
                ASSERT_EQ(qAlpha(a), 255);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        // No tolerance is given: both readings must agree to the last level, so a change in
        // decoding settings such as the DCT or the chroma upsampling can make this fail.
        EXPECT_EQ(worst, 0);
    }
}

TEST(LogoJpeg, GreyAndAdobeCmykComeOutAsRgb)
{
    // The three elephants are one photo stored as YCbCr, grey and inverted CMYK.
    const QImage colour = loadCorpus("photos/african_elephants.jpg").toImage();
    const QImage grey = loadCorpus("photos/african_elephants_bw.jpg").toImage();
    const QImage cmyk = loadCorpus("photos/african_elephants_cmyk.jpg").toImage();
    double sum[3] = {0, 0, 0}, error = 0;
    // Every third row and column is enough for an average and keeps the test quick.
    for (int y = 0; y < colour.height(); y += 3)
        for (int x = 0; x < colour.width(); x += 3) {
            const QRgb g = grey.pixel(x, y), c = colour.pixel(x, y), k = cmyk.pixel(x, y);
            // A grey source must give three equal channels; a tint would mean that the conversion
            // to RGB went wrong.
            ASSERT_TRUE(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g));
            sum[0] += qRed(c);
            sum[1] += qGreen(c);
            sum[2] += qBlue(c);
            error += std::abs(qRed(c) - qRed(k)) + std::abs(qGreen(c) - qGreen(k)) + std::abs(qBlue(c) - qBlue(k));
        }
    // Counts the samples, rounding up as the loops do: 10 rows are visited at 0, 3, 6 and 9, and
    // (10 + 2) / 3 is 4.
    const double n = double((colour.height() + 2) / 3) * ((colour.width() + 2) / 3);
    // Read without the inversion, the CMYK file would come out as a negative.
    EXPECT_LT(error / (3 * n), 3.0);
    // Makes the comparison above meaningful. With a red mean above 150, a negative would have one
    // below 105, so red alone would be off by more than 45 on average, and the error over three
    // channels would exceed 15, far beyond the limit of 3.
    EXPECT_GT(sum[0] / n, 150.0);
}

TEST(LogoTiff, BlendsByItsAlpha)
{
    // An RGBA TIFF with unassociated alpha and fully transparent areas.
    const Logo logo = loadCorpus("tiff/Transparency-lzw.tif");
    const QImage pixels = logo.toImage();
    const RgbImage before = patternPhoto(logo.width(), logo.height());
    // The rectangle has the logo's own size, so no stretching is involved and each photo pixel
    // meets exactly one logo pixel. The untouched copy supplies the background value for the
    // expected blend.
    RgbImage photo = before;
    logo.drawInto(photo, 0, 0, logo.width(), logo.height());
    // Counts the pixels of each sort, as the blend check would also pass on a picture that is
    // opaque throughout. All three counts must be above zero at the end.
    int clear = 0, solid = 0, partial = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x) {
            const QRgb s = pixels.pixel(x, y);
            const int a = qAlpha(s);
            clear += a == 0;
            solid += a == 255;
            partial += a > 0 && a < 255;
            const int channel[3] = {qRed(s), qGreen(s), qBlue(s)};
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(photo.at(x, y)[c], alphaBlend(channel[c], a, before.at(x, y)[c])) << x << "," << y;
        }
    EXPECT_GT(clear, 0);
    EXPECT_GT(solid, 0);
    EXPECT_GT(partial, 0);
}

TEST(LogoTiff, ConvertsEveryLayoutToEightBitRgb)
{
    // One picture stored as 8-bit RGB, 16-bit RGB and 8-bit grey.
    const QImage rgb8 = loadCorpus("tiff/rgb-3c-8b.tiff").toImage();
    const QImage rgb16 = loadCorpus("tiff/rgb-3c-16b.tiff").toImage();
    const QImage grey = loadCorpus("tiff/minisblack-1c-8b.tiff").toImage();
    // Holds the largest difference in red or green between the 8-bit and the 16-bit reading. The
    // 16-bit samples have to be reduced to 8 bits, so up to 8 levels are allowed.
    double far = 0;
    for (int y = 0; y < rgb8.height(); ++y)
        for (int x = 0; x < rgb8.width(); ++x) {
            const QRgb a = rgb8.pixel(x, y), b = rgb16.pixel(x, y), g = grey.pixel(x, y);
            ASSERT_EQ(qAlpha(a), 255);
            ASSERT_TRUE(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g));
            far = std::max<double>({far, double(std::abs(qRed(a) - qRed(b))), double(std::abs(qGreen(a) - qGreen(b)))});
        }
    EXPECT_LE(far, 8.0);
}

TEST(LogoIcon, DrawsTheLargestImageAtItsOwnSizeFromTheTopLeft)
{
    // modern-install.ico: its largest image is the 48 x 48 one, entry 4.
    const QString path = corpus(QStringLiteral("logos/nsis-modern-install.ico"));
    QImageReader reader(path, "ico");
    // Image numbers start at 0, and the jump has to come before the read, which returns the image
    // the reader stands on. The size check below guards against picking another entry.
    ASSERT_TRUE(reader.jumpToImage(4));
    const QImage oracle = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(oracle.size(), QSize(48, 48));
    const Logo logo = Logo::load(path);

    // A 10 x 10 rectangle at (5, 7): the icon is neither shrunk nor cut to it,
    // only to the photo (60 x 50).
    const RgbImage before = patternPhoto(60, 50);
    RgbImage photo = before;
    logo.drawInto(photo, 5, 7, 10, 10);
    int changedOutsideRect = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x) {
            // The 48 x 48 icon covers columns 5 to 52 and rows 7 to 54 whatever the rectangle
            // says. The photo ends at row 49, so the last five rows of the icon are cut off.
            const bool onIcon = x >= 5 && y >= 7 && x < 53 && y < 55;
            const QRgb s = onIcon ? oracle.pixel(x - 5, y - 7) : 0;
            const int channel[3] = {qRed(s), qGreen(s), qBlue(s)};
            for (int c = 0; c < 3; ++c) {
                const int want = onIcon ? alphaBlend(channel[c], qAlpha(s), before.at(x, y)[c]) : before.at(x, y)[c];
                ASSERT_EQ(photo.at(x, y)[c], want) << x << "," << y;
            }
            // The rectangle would end before column 15 and row 17. Pixels changed beyond it show
            // that the icon really spilled over, which a mostly transparent icon might not reveal.
            if (onIcon && (x >= 15 || y >= 17) && photo.at(x, y)[0] != before.at(x, y)[0])
                ++changedOutsideRect;
        }
    EXPECT_GT(changedOutsideRect, 100);
}

TEST(LogoDrawing, ClipsToThePhotoLikeADrawOnALargerOne)
{
    // Drawing partly outside equals drawing on a photo with a margin, then cutting the margin off.
    const char *files[] = {"png-suite/basn6a08.png",
                           "png-suite/tm3n3p02.png",
                           "logos/graphicsmagick-gm-125x80t.png",
                           "logos/nsis-header-nsis3-branding.bmp",
                           "jpeg-edge/testorig.jpg",
                           "tiff/strike.tif",
                           "logos/nsis-nsis3-install.ico"};
    struct Rect {
        int x, y, dw, dh;
    };
    // In order: cut at the top left, fully inside (it ends at 75 x 53), mostly off to the left,
    // overhanging all four sides, and only the last pixel, (79, 59), touched.
    const Rect rects[] = {{-13, -7, 50, 40}, {30, 20, 45, 33}, {-200, 5, 260, 10}, {-5, -5, 90, 70}, {79, 59, 5, 5}};
    // The margin must be wide enough that nothing is clipped on the big photo. The furthest
    // reaches are 200 pixels to the left and, for the 256 pixel icon placed at (79, 59), column
    // 334 of the 379 available.
    const int w = 80, h = 60, margin = 300;
    for (const char *file : files) {
        const Logo logo = loadCorpus(file);
        for (const Rect &r : rects) {
            SCOPED_TRACE(testing::Message() << file << " at " << r.x << "," << r.y << " " << r.dw << "x" << r.dh);
            RgbImage big = patternPhoto(w + 2 * margin, h + 2 * margin);
            RgbImage photo(w, h);
            // The small photo is copied from the middle of the big one before either is drawn on,
            // so both start from the same background and a blend gives the same result.
            for (int y = 0; y < h; ++y)
                std::copy_n(big.at(margin, margin + y), w * 3, photo.at(0, y));
            logo.drawInto(big, r.x + margin, r.y + margin, r.dw, r.dh);
            logo.drawInto(photo, r.x, r.y, r.dw, r.dh);
            for (int y = 0; y < h; ++y)
                ASSERT_TRUE(std::equal(photo.at(0, y), photo.at(0, y) + w * 3, big.at(margin, margin + y)))
                    << "row " << y;
        }
    }
}

TEST(LogoDrawing, EmptyRectangleDrawsNothingAndReversedOneIsNormalised)
{
    const char *files[] = {"png-suite/basn6a08.png", "logos/nsis-header-nsis3-branding.bmp", "tiff/strike.tif",
                           "logos/nsis-modern-install.ico"};
    const RgbImage before = patternPhoto(64, 64);
    for (const char *file : files) {
        SCOPED_TRACE(file);
        const Logo logo = loadCorpus(file);
        // One zero side is enough to make the rectangle empty, even beside a negative one. That
        // holds for the icon as well, although its drawn size does not follow the rectangle.
        for (const auto &[dw, dh] : {std::pair{0, 30}, {30, 0}, {0, 0}, {0, -5}}) {
            RgbImage photo = before;
            logo.drawInto(photo, 10, 10, dw, dh);
            EXPECT_TRUE(samePixels(photo, before)) << dw << " x " << dh;
        }
        RgbImage forward = before, reversed = before;
        logo.drawInto(forward, 10, 12, 40, 30);
        // Starting at (50, 42) and going back 40 and 30 ends at (10, 12), so this is the forward
        // rectangle given from its opposite corner. The picture must come out the same, not
        // mirrored.
        logo.drawInto(reversed, 50, 42, -40, -30);
        EXPECT_TRUE(samePixels(forward, reversed));
        // Without this, two drawings that both did nothing would count as equal.
        EXPECT_FALSE(samePixels(forward, before));
    }
}

TEST(LogoDrawing, CopiesShareTheLogoAndDrawFromSeveralThreadsAlike)
{
    Logo original = loadCorpus("logos/tango-256-emblem-photos.png");
    const Logo copy = original;
    // Clearing the original before the copy is used shows that the copy keeps the picture alive by
    // itself.
    original = Logo();
    ASSERT_TRUE(copy.isPresent());
    RgbImage serial = patternPhoto(300, 200);
    copy.drawInto(serial, 17, 9, 160, 160);
    // The results exist at full number before the first thread starts. Each thread writes only its
    // own element and the vector does not grow, so the references stay valid and no lock is
    // needed; the one thing shared is the logo, which is only read.
    std::vector<RgbImage> results(4, patternPhoto(300, 200));
    std::vector<std::thread> threads;
    for (RgbImage &target : results)
        threads.emplace_back([&copy, &target] {
            for (int i = 0; i < 20; ++i) {
                // Each round starts from a fresh photo, because drawing a translucent logo twice
                // on the same one would blend twice and no longer match the serial result.
                RgbImage scratch = patternPhoto(300, 200);
                copy.drawInto(scratch, 17, 9, 160, 160);
                if (i == 19)
                    target = scratch;
            }
        });
    // All threads must finish before the results are read, and a std::thread destroyed while still
    // joinable would terminate the program.
    for (std::thread &t : threads)
        t.join();
    for (const RgbImage &result : results)
        EXPECT_TRUE(samePixels(result, serial));
}

TEST(LogoDrawing, ToImageCarriesTheDrawingAlpha)
{
    // tm3n3p02: four palette entries with tRNS 0, 85, 170 and none.
    const QImage palette = loadCorpus("png-suite/tm3n3p02.png").toImage();
    // The four samples lie 16 pixels apart, one for each palette entry. The entry that tRNS does
    // not mention counts as opaque, hence 255.
    EXPECT_EQ(qAlpha(palette.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(palette.pixel(16, 0)), 85);
    EXPECT_EQ(qAlpha(palette.pixel(0, 16)), 170);
    EXPECT_EQ(qAlpha(palette.pixel(16, 16)), 255);
    EXPECT_EQ(qBlue(palette.pixel(16, 16)), 255);
    // A keyed PNG shows its key as clear; an opaque one has no alpha at all.
    const QImage keyed = loadCorpus("png-suite/tbbn0g04.png").toImage();
    EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(keyed.pixel(16, 16)), 255);
    const QImage bitmap = loadCorpus("bmp-suite/q/rgba32-1.bmp").toImage();
    // This file does carry alpha, but bitmaps are stamped opaque, and toImage must report the
    // alpha that drawing uses, not the one stored in the file.
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            ASSERT_EQ(qAlpha(bitmap.pixel(x, y)), 255);
}
