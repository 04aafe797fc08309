#include "pipeline/decodecost.h"

#include "pictures/photosource.h"

#include "base/error.h"
#include "pictures/phonephotos.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"

#include "support/thrown.h"
#include <QtEndian>
#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

using Kind = DecodeFacts::Kind;
constexpr std::int64_t MiB = 1 << 20;

// A small picture made by libvips in the format (HEIF at bitDepth bits),
// lossless WebP when asked, with an alpha band when asked.
QByteArray madeFile(PhoneFormat format, const SandBox &box, int bitDepth = 8, bool alpha = false)
{
    VipsImage *black = nullptr;
    vips_black(&black, 120, 80, "bands", alpha ? 4 : 3, nullptr);
    const VipsImagePtr image = vipsImage(black);
    const QString path = box.file(QStringLiteral("made"));
    const QString why = savePhone(image.get(), path, format, bitDepth);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    return readFile(path);
}

// The HEIF file with its picture size property rewritten to claim width x height.
QByteArray heifClaiming(QByteArray heif, quint32 width, quint32 height)
{
    const qsizetype ispe = heif.indexOf("ispe");
    EXPECT_GT(ispe, 0);
    qToBigEndian(width, heif.data() + ispe + 8);
    qToBigEndian(height, heif.data() + ispe + 12);
    return heif;
}

// A WebP file of the extended kind whose canvas claims width x height.
QByteArray webpClaiming(int width, int height)
{
    const auto le24 = [](int value) { return le32(quint32(value)).left(3); };
    const QByteArray vp8x = "VP8X" + le32(10) + QByteArray(4, '\0') + le24(width - 1) + le24(height - 1);
    return "RIFF" + le32(quint32(4 + vp8x.size())) + "WEBP" + vp8x;
}

} // namespace

// Header facts of HEIC, AVIF and each kind of WebP file, made in the test.
TEST(PhoneCost, FactsFromHeaders)
{
    for (const PhoneFormat format : {PhoneFormat::Heic, PhoneFormat::Avif, PhoneFormat::Webp})
        SKIP_WITHOUT_ENCODER(format);
    SandBox box;
    const QByteArray heic = madeFile(PhoneFormat::Heic, box);
    struct Case {
        const char *name;
        QByteArray bytes;
        Kind kind;
        std::int64_t width, height;
        int sampleBytes;
    };
    const Case cases[] = {
        {"photo.heic", heic, Kind::Heif, 120, 80, 1},
        {"deep.heic", madeFile(PhoneFormat::Heic, box, 10), Kind::Heif, 120, 80, 2},
        {"photo.avif", madeFile(PhoneFormat::Avif, box), Kind::Heif, 120, 80, 1},
        {"alpha.avif", madeFile(PhoneFormat::Avif, box, 8, true), Kind::Heif, 120, 80, 1},
        {"lossy.webp", madeFile(PhoneFormat::Webp, box), Kind::Webp, 120, 80, 1},
        {"alpha.webp", madeFile(PhoneFormat::Webp, box, 8, true), Kind::Webp, 120, 80, 1},
        {"claims.webp", webpClaiming(16383, 9000), Kind::Webp, 16383, 9000, 1},
        {"claims.heic", heifClaiming(heic, 40000, 30000), Kind::Heif, 40000, 30000, 1},
        {"no ispe.heic", QByteArray(heic).replace("ispe", "ispx"), Kind::Unknown, 0, 0, 1},
        {"cut.heic", heic.left(30), Kind::Unknown, 0, 0, 1},
        {"cut.webp", webpClaiming(100, 100).left(20), Kind::Unknown, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeFacts facts = decodeFactsOf(box.write(QString::fromUtf8(c.name), c.bytes));
        EXPECT_EQ(facts.kind, c.kind);
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
        EXPECT_EQ(facts.sampleBytes, c.sampleBytes);
    }
    // A simple WebP keeps its size in its frame header: 14 bits a side,
    // lossy (VP8) or lossless (VP8L, less one).
    const QByteArray lossyFrame = QByteArray::fromHex("000000"
                                                      "9d012a") +
                                  le32(quint32(300 | 200 << 16));
    const QByteArray losslessFrame = QByteArray::fromHex("2f") + le32(quint32(299 | 199 << 14));
    for (const QByteArray &chunk : {"VP8 " + le32(10) + lossyFrame, "VP8L" + le32(5) + losslessFrame}) {
        SCOPED_TRACE(chunk.left(4).toStdString());
        const QByteArray file = "RIFF" + le32(quint32(4 + chunk.size())) + "WEBP" + chunk;
        const DecodeFacts facts = decodeFactsOf(box.write(QStringLiteral("simple.webp"), file));
        EXPECT_EQ(facts.kind, Kind::Webp);
        EXPECT_EQ(facts.width, 300);
        EXPECT_EQ(facts.height, 200);
        EXPECT_EQ(facts.fileBytes, file.size());
    }
    // A real lossless 1 x 1 file.
    const DecodeFacts one = decodeFactsOf(box.write(
        QStringLiteral("one.webp"), QByteArray::fromBase64("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==")));
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
}

// Both formats are decoded whole: a large picture runs alone, a huge one is
// refused before decoding with the reason.
TEST(PhoneCost, LargePicturesRunAloneHugeOnesAreRefused)
{
    SKIP_WITHOUT_ENCODER(PhoneFormat::Heic);
    SandBox box;
    // A 48-megapixel phone photo: 8 bytes a pixel in flight.
    const QString phone = box.write("phone.heic", heifClaiming(madeFile(PhoneFormat::Heic, box), 8064, 6048));
    const std::int64_t phoneBytes = estimateDecodeBytes(phone, 1600);
    EXPECT_EQ(phoneBytes, 1600LL * 1600 * 5 + 8064LL * 6048 * 8);
    EXPECT_TRUE(runsAlone(phoneBytes, 4));
    EXPECT_FALSE(runsAlone(phoneBytes, 2));
    const QString canvas = box.write("canvas.webp", webpClaiming(16383, 16383));
    EXPECT_TRUE(runsAlone(estimateDecodeBytes(canvas, 1600), 2));
    EXPECT_LE(estimateDecodeBytes(canvas, 1600), kDecodeHardLimit);

    const QString huge = box.write("huge.heic", heifClaiming(madeFile(PhoneFormat::Heic, box, 10), 20000, 10000));
    ASSERT_GT(estimateDecodeBytes(huge, 1600), kDecodeHardLimit);
    const QString expected = QStringLiteral("для декодирования нужно около %1 МБ памяти, больше предела в 1536 МБ")
                                 .arg(estimateDecodeBytes(huge, 1600) / MiB);
    const QString refusal = thrownMessage([&] { composePicture(huge, {1600, 10, 0, 0, 2}, Logo()); });
    EXPECT_TRUE(refusal.endsWith(expected)) << refusal.toStdString();
}
