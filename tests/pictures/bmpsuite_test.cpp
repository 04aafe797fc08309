// Every bitmap of the corpus's BMP Suite, loaded as a photo, either is the
// picture an independent decoder (ImageMagick) makes of it or is refused with
// a reason: never a picture that comes out black, or read from the wrong place.

#include "base/error.h"
#include "pictures/fittedloader.h"
#include "support/fixtures.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <gtest/gtest.h>
#include <optional>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// ImageMagick 6 by its Debian name (the plain "convert" may be something else).
const char *const kImageMagick = "convert-im6.q16";

// The same tolerance for every file: ImageMagick widens a 5-bit channel to 8
// bits by scaling (31 gives 255), Qt by shifting (31 gives 248), so a channel
// may differ by 7. Every other channel the two read alike.
constexpr int kTolerance = 7;

// The picture ImageMagick decodes, flattened onto white as photos are; none
// when it refuses the file.
std::optional<RgbImage> imageMagickPicture(const QString &path)
{
    QProcess convert;
    convert.start(QString::fromLatin1(kImageMagick),
                  {path, "-background", "white", "-alpha", "remove", "-alpha", "off", "-depth", "8", "ppm:-"});
    if (!convert.waitForFinished(60000) || convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0)
        return std::nullopt;
    // "P6\n<width> <height>\n255\n" and the samples.
    const QByteArray out = convert.readAllStandardOutput();
    const QList<QByteArray> head = out.left(64).split('\n');
    if (head.size() < 4 || head[0] != "P6")
        return std::nullopt;
    const QList<QByteArray> size = head[1].split(' ');
    RgbImage picture(size.value(0).toInt(), size.value(1).toInt());
    const qsizetype dataAt = head[0].size() + head[1].size() + head[2].size() + 3;
    if (out.size() - dataAt != qsizetype(picture.pixels.size()))
        return std::nullopt;
    std::copy(out.begin() + dataAt, out.end(), picture.pixels.begin());
    return picture;
}

int maxDifference(const RgbImage &a, const RgbImage &b)
{
    int most = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return most;
}

// Files ImageMagick refuses or misreads though the suite describes their
// picture: the picture is that of the good file named.
const QHash<QString, QString> kSamePictureAs = {
    {"b/badfilesize.bmp", "g/pal1.bmp"},     // a wrong file size in the header, which ImageMagick believes
    {"q/pal8os2-hs.bmp", "g/pal8.bmp"},      // OS/2 headers of unusual sizes, which it refuses
    {"q/pal8os2-sz.bmp", "g/pal8.bmp"},      //
    {"q/pal8os2v2-40sz.bmp", "g/pal8.bmp"},  //
    {"q/pal8os2v2-sz.bmp", "g/pal8.bmp"},    //
    {"q/pal8os2v2.bmp", "g/pal8.bmp"},       // an OS/2 2.x header, which it reads as noise
    {"q/rgb32fakealpha.bmp", "g/rgb32.bmp"}, // it takes the unused fourth byte for alpha
};

// Files refused, and why: headers Qt's reader does not take (damaged, as
// any header its reader refuses), layouts it takes but misreads, cut and
// damaged bitmaps.
const QHash<QString, ErrorReason> kRefused = {
    {"b/badbitcount.bmp", ErrorReason::Damaged},
    {"b/badheadersize.bmp", ErrorReason::Damaged},
    {"b/badplanes.bmp", ErrorReason::Damaged},
    {"b/badwidth.bmp", ErrorReason::Damaged},
    {"b/badpalettesize.bmp", ErrorReason::NotPhoto}, // a palette claimed larger than the file
    {"b/reallybig.bmp", ErrorReason::Damaged},       // 3,000,000 x 2,000,000: Qt gives no size at all
    {"b/shortfile.bmp", ErrorReason::CutShort},
    {"b/badrle.bmp", ErrorReason::Damaged}, // run-length data writing outside the picture
    {"b/badrle4.bmp", ErrorReason::Damaged},
    {"b/badrle4bis.bmp", ErrorReason::Damaged},
    {"b/badrle4ter.bmp", ErrorReason::Damaged},
    {"b/badrlebis.bmp", ErrorReason::Damaged},
    {"b/badrleter.bmp", ErrorReason::Damaged},
    {"b/pal8badindex.bmp", ErrorReason::Damaged}, // colours the palette lacks
    {"q/pal4rlecut.bmp", ErrorReason::CutShort},  // run-length data ending rows early
    {"q/pal8rlecut.bmp", ErrorReason::CutShort},
    {"q/pal8os2sp.bmp", ErrorReason::NotPhoto},  // a palette shorter than Qt reads
    {"q/rgb16-3103.bmp", ErrorReason::NotPhoto}, // colour masks of more than 8 bits
    {"q/rgb32-111110.bmp", ErrorReason::NotPhoto},
    {"q/rgb32-7187.bmp", ErrorReason::NotPhoto},
    {"q/rgba16-1924.bmp", ErrorReason::NotPhoto},
    {"q/rgba32-1010102.bmp", ErrorReason::NotPhoto},
    {"q/rgba32-61754.bmp", ErrorReason::NotPhoto},
    {"q/rgba32-81284.bmp", ErrorReason::NotPhoto},
    {"q/pal1huffmsb.bmp", ErrorReason::Damaged}, // Huffman, 2-bit, RLE24, embedded JPEG or PNG, 64-bit,
    {"q/pal2.bmp", ErrorReason::Damaged},        // odd header sizes: Qt's reader takes none of them
    {"q/pal2color.bmp", ErrorReason::Damaged},
    {"q/pal8os2v2-16.bmp", ErrorReason::Damaged},
    {"q/pal8oversizepal.bmp", ErrorReason::Damaged},
    {"q/rgb24jpeg.bmp", ErrorReason::Damaged},
    {"q/rgb24png.bmp", ErrorReason::Damaged},
    {"q/rgb24rle24.bmp", ErrorReason::Damaged},
    {"q/rgb32h52.bmp", ErrorReason::Damaged},
    {"q/rgba32abf.bmp", ErrorReason::Damaged},
    {"q/rgba32h56.bmp", ErrorReason::Damaged},
    {"q/rgba64.bmp", ErrorReason::Damaged},
    {"x/ba-bm.bmp", ErrorReason::NotPhoto}, // an OS/2 bitmap array, no bitmap of its own
};

} // namespace

TEST(BmpSuite, EveryFileIsWhatImageMagickDecodesOrRefusedWithAReason)
{
    ASSERT_TRUE(imageMagickPicture(corpus("bmp-suite/g/rgb24.bmp")))
        << kImageMagick << " is needed (bash tools/deps.sh test installs it)";
    int compared = 0, refused = 0;
    for (const char *folder : {"b", "g", "q", "x"}) {
        const QDir dir(corpus(QStringLiteral("bmp-suite/") + folder));
        for (const QString &name : dir.entryList({"*.bmp"}, QDir::Files)) {
            const QString relative = QStringLiteral("%1/%2").arg(folder, name);
            SCOPED_TRACE(relative.toStdString());
            const QString path = dir.filePath(name);
            // At its own size: within a box larger than any of them, never enlarged.
            RgbImage ours;
            try {
                ours = loadPicFitted(path, 8000, 8000, true);
            } catch (const Error &e) {
                ++refused;
                EXPECT_TRUE(kRefused.contains(relative)) << "refused: " << e.message().toStdString();
                EXPECT_EQ(e.reason(), kRefused.value(relative)) << e.message().toStdString();
                // The refusal says why, after the file's name.
                EXPECT_GT(e.message().size(), e.message().indexOf(path) + path.size() + 2) << e.message().toStdString();
                continue;
            }
            EXPECT_FALSE(kRefused.contains(relative)) << "loaded, but should be refused";
            const QString reference = kSamePictureAs.value(relative, relative);
            const std::optional<RgbImage> theirs = imageMagickPicture(corpus("bmp-suite/" + reference));
            ASSERT_TRUE(theirs.has_value()) << "ImageMagick refuses " << reference.toStdString();
            ASSERT_EQ(ours.width, theirs->width);
            ASSERT_EQ(ours.height, theirs->height);
            EXPECT_LE(maxDifference(ours, *theirs), kTolerance);
            ++compared;
        }
    }
    EXPECT_EQ(compared + refused, 89);
    EXPECT_EQ(refused, kRefused.size());
}
