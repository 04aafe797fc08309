#include "base/error.h"
#include "base/filename.h"
#include "base/inputfile.h"
#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/jpegdecoder.h"
#include "pictures/resample.h"
#include "pictures/vipsinit.h"
#include "support/claimedjpeg.h"
#include "support/fixtures.h"

#include <QFile>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vips/vips.h>

#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// The photo decoded by libvips at 1/shrink as 8-bit RGB and reduced with the
// same Lanczos 3: what the loader did before it decoded JPEGs itself.
RgbImage viaVips(const QString &path, int shrink, Size target)
{
    VipsImage *image = nullptr;
    if (vips_jpegload(encodeFileName(path).constData(), &image, "shrink", shrink, nullptr) != 0)
        return {};
    VipsImage *rgb = nullptr;
    if (image->Bands == 1) {
        VipsImage *bands[3] = {image, image, image};
        vips_bandjoin(bands, &rgb, 3, nullptr);
    } else {
        rgb = image;
        g_object_ref(rgb);
    }
    VipsImage *memory = vips_image_copy_memory(rgb);
    RgbImage result;
    if (memory && memory->Bands == 3) {
        // libvips rounds the shrunk frame down, libjpeg up; both hold side / shrink of picture.
        const RgbRowSource rowAt = [&](int y) {
            return reinterpret_cast<const std::uint8_t *>(VIPS_IMAGE_ADDR(memory, 0, y));
        };
        VipsImage *header = nullptr;
        vips_jpegload(encodeFileName(path).constData(), &header, nullptr);
        result = resampleLanczos3(memory->Xsize, memory->Ysize, double(header->Xsize) / shrink,
                                  double(header->Ysize) / shrink, target, rowAt);
        g_object_unref(header);
    }
    if (memory)
        g_object_unref(memory);
    g_object_unref(rgb);
    g_object_unref(image);
    return result;
}

int maxDifference(const RgbImage &a, const RgbImage &b)
{
    int most = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return most;
}

// A little-endian or big-endian TIFF block with one directory of the given
// entries (tag, type, value).
QByteArray tiffBlock(bool little, const std::vector<std::array<unsigned, 3>> &entries)
{
    QByteArray out;
    const auto u16 = [&](unsigned v) {
        if (little)
            out.append(char(v & 0xFF)).append(char(v >> 8));
        else
            out.append(char(v >> 8)).append(char(v & 0xFF));
    };
    const auto u32 = [&](unsigned v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    out.append(little ? "II" : "MM");
    u16(42);
    u32(8);
    u16(unsigned(entries.size()));
    for (const auto &[tag, type, value] : entries) {
        u16(tag);
        u16(type);
        u32(1);
        u16(value);
        u16(0);
    }
    u32(0);
    return out;
}

} // namespace

// The direct decode gives what libvips' decode at the same shrink, reduced
// the same way, gives: the same libjpeg, the same settings, the same picture
// part of the shrunk frame, for every shrink and for a grey photo.
TEST(JpegDecoder, MatchesTheLibvipsDecodeAtEveryShrink)
{
    ensureVips();
    struct Case {
        const char *photo;
        int shrink;
        Size target;
    } cases[] = {
        {"photos/african_elephants.jpg", 1, {1500, 1125}},
        {"photos/african_elephants.jpg", 2, {640, 480}},
        {"photos/human.jpg", 4, {500, 281}},
        {"photos/blank2.jpg", 8, {200, 150}},
        {"photos/african_elephants_bw.jpg", 2, {601, 451}},
        {"jpeg-edge/testimgari.jpg", 1, {100, 66}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.photo << " at 1/" << c.shrink);
        const InputFile file(corpus(c.photo));
        ASSERT_TRUE(file.isOpen());
        JpegDecoder decoder(file);
        QString why;
        ASSERT_TRUE(decoder.readHeader(&why)) << why.toStdString();
        EXPECT_TRUE(decoder.decodesExactly());
        const RgbImage direct = decoder.decodeFitted(c.shrink, c.target, &why);
        ASSERT_EQ(direct.width, c.target.width) << why.toStdString();
        ASSERT_EQ(direct.height, c.target.height);
        const RgbImage reference = viaVips(corpus(c.photo), c.shrink, c.target);
        ASSERT_EQ(reference.pixels.size(), direct.pixels.size());
        EXPECT_LE(maxDifference(direct, reference), 1);
    }
}

// What libjpeg cannot turn into sRGB by itself is left to the caller.
TEST(JpegDecoder, LeavesProfilesAndInkToTheCaller)
{
    const struct {
        const char *photo;
        bool exact;
    } cases[] = {
        {"photos/african_elephants_cmyk.jpg", false},     {"photos/a6-portrait-photo-adobergb.jpg", false},
        {"photos/8x10-landscape-photo-sgray.jpg", false}, {"photos/ocelot.jpg", true},
        {"photos/african_elephants_bw.jpg", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.photo);
        const InputFile file(corpus(c.photo));
        JpegDecoder decoder(file);
        QString why;
        ASSERT_TRUE(decoder.readHeader(&why)) << why.toStdString();
        EXPECT_EQ(decoder.decodesExactly(), c.exact);
    }
}

// Damage is a failure with libjpeg's reason, never a picture with grey in it:
// a file cut in its data or in its header, and data overwritten in the middle.
// Kept on request, a damaged picture decodes with libjpeg's first warning; a
// cut one never does.
TEST(JpegDecoder, DamageFailsWithTheReason)
{
    SandBox box;
    const QByteArray whole = readFile(corpus("photos/african_elephants.jpg"));
    QByteArray scribbled = whole;
    for (qsizetype i = whole.size() / 2; i < whole.size() / 2 + 4000; i += 7)
        scribbled[i] = char(0xFF);
    const struct {
        QString path;
        bool headerReads;
        const char *text; // how the failure begins
        ErrorReason reason;
    } cases[] = {
        {corpus("jpeg-edge/african_elephants_truncated_file.jpg"), true, "файл JPEG обрезан (", ErrorReason::CutShort},
        {box.write("cut-in-data.jpg", whole.left(whole.size() * 2 / 3)), true, "файл JPEG обрезан (",
         ErrorReason::CutShort},
        {box.write("cut-in-header.jpg", whole.left(300)), false, "файл JPEG обрезан (", ErrorReason::CutShort},
        {box.write("scribbled.jpg", scribbled), true, "файл JPEG повреждён (Corrupt JPEG data", ErrorReason::Damaged},
        {box.write("not-a-jpeg.jpg", "plain text, not a picture"), false, "файл JPEG повреждён (",
         ErrorReason::Damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const InputFile file(c.path);
        ASSERT_TRUE(file.isOpen());
        JpegDecoder decoder(file);
        QString why;
        EXPECT_EQ(decoder.readHeader(&why), c.headerReads) << why.toStdString();
        if (c.headerReads) {
            const RgbImage picture = decoder.decodeFitted(2, Size{400, 300}, &why);
            EXPECT_TRUE(picture.isEmpty());
        }
        EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.text))) << why.toStdString();
        EXPECT_EQ(decoder.failureReason(), c.reason);

        // Kept on request: the damaged one decodes, naming its damage; the cut ones still fail.
        if (c.headerReads) {
            JpegDecoder keeping(file);
            ASSERT_TRUE(keeping.readHeader(&why));
            QString damage = QStringLiteral("stale");
            const RgbImage kept = keeping.decodeFitted(2, Size{400, 300}, &why, &damage);
            EXPECT_EQ(kept.isEmpty(), c.reason == ErrorReason::CutShort) << why.toStdString();
            if (!kept.isEmpty()) {
                EXPECT_TRUE(damage.startsWith(QStringLiteral("Corrupt JPEG data"))) << damage.toStdString();
            }
        }
    }
    // The loader refuses every one of them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_THROW(loadPicFitted(c.path, 400, 400), Error);
    }
    // An undamaged photo kept on request names no damage.
    const InputFile file(corpus("photos/african_elephants.jpg"));
    JpegDecoder decoder(file);
    QString why, damage = QStringLiteral("stale");
    ASSERT_TRUE(decoder.readHeader(&why));
    EXPECT_FALSE(decoder.decodeFitted(2, Size{400, 300}, &why, &damage).isEmpty());
    EXPECT_EQ(damage, QString());
}

// The orientation tag is found whatever the byte order, SHORT or LONG, and
// anything unreadable or out of range means upright.
TEST(JpegDecoder, ReadsTheExifOrientation)
{
    constexpr unsigned kShort = 3, kLong = 4;
    const struct {
        const char *what;
        QByteArray block;
        int orientation;
    } cases[] = {
        {"little-endian 6", tiffBlock(true, {{0x010F, 2, 0}, {0x0112, kShort, 6}}), 6},
        {"big-endian 8", tiffBlock(false, {{0x0112, kShort, 8}}), 8},
        {"no orientation", tiffBlock(true, {{0x010F, 2, 0}}), 1},
        {"out of range", tiffBlock(false, {{0x0112, kShort, 9}}), 1},
        {"LONG", tiffBlock(true, {{0x0112, kLong, 3}}), 3},
        {"wrong type", tiffBlock(true, {{0x0112, 2, 3}}), 1},
        {"cut in the entry", tiffBlock(true, {{0x0112, kShort, 3}}).left(16), 1},
        {"not TIFF", QByteArray("XX*\0\0\0\0\x08", 8), 1},
        {"too short", QByteArray("II"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            exifOrientation(reinterpret_cast<const unsigned char *>(c.block.constData()), std::size_t(c.block.size())),
            c.orientation);
    }
    // And from a real file's Exif block, as libvips reads it.
    const InputFile file(corpus("photos/african_elephants_with_exif_orientation.jpg"));
    JpegDecoder decoder(file);
    QString why;
    ASSERT_TRUE(decoder.readHeader(&why));
    ensureVips();
    VipsImage *image = nullptr;
    ASSERT_EQ(vips_jpegload(encodeFileName(corpus("photos/african_elephants_with_exif_orientation.jpg")).constData(),
                            &image, nullptr),
              0);
    EXPECT_EQ(decoder.orientation(), vips_image_get_orientation(image));
    EXPECT_GT(decoder.orientation(), 1);
    g_object_unref(image);
}

// libjpeg holds a progressive picture's coefficients within the hard limit:
// a header claiming 60000 x 30000 (10.8 GB of them) fails before they are
// taken, and says why; the strict header read and the facts agree.
TEST(JpegDecoder, KeepsItsBuffersWithinTheHardLimit)
{
    ensureVips();
    SandBox box;
    const InputFile file(box.write("bomb.jpg", jpegClaiming(true, 60000, 30000)));
    JpegDecoder decoder(file);
    QString why;
    ASSERT_TRUE(decoder.readHeader(&why)) << why.toStdString();
    EXPECT_EQ(decoder.facts().kind, DecodeFacts::Kind::JpegWhole);
    EXPECT_GT(decoder.facts().decoderBytes(), kDecodeHardLimit);
    EXPECT_TRUE(decoder.decodeFitted(8, {64, 32}, &why).isEmpty());
    EXPECT_TRUE(decoder.hitMemoryLimit()) << why.toStdString();
    EXPECT_EQ(decoder.libraryMessage(), "Backing store not supported");
}

// The facts are read whatever libjpeg only warns about (stray bytes before a
// marker), where the strict header read refuses the file: a loader that
// takes warnings decodes it all the same.
TEST(JpegDecoder, FactsTakeWhatLibjpegOnlyWarnsAbout)
{
    ensureVips();
    SandBox box;
    QByteArray bytes = jpegClaiming(true, 14000, 14000);
    bytes.insert(2, QByteArray("\xFF\x00\x00", 3));
    const InputFile file(box.write("stray.jpg", bytes));
    QString why;
    EXPECT_FALSE(JpegDecoder(file).readHeader(&why));
    const DecodeFacts facts = JpegDecoder::readLeniently(file).facts;
    EXPECT_EQ(facts.kind, DecodeFacts::Kind::JpegWhole);
    EXPECT_EQ(facts.width, 14000);
    EXPECT_EQ(facts.height, 14000);
    EXPECT_EQ(facts.components, 3);
}
