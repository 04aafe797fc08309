#include "pipeline/decodecost.h"

#include "pictures/photosource.h"

#include "base/error.h"
#include "pictures/phonephotos.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"

#include "support/bombs.h"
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

} // namespace

// Header facts of HEIC, AVIF and WebP files, made in the test, as libheif
// and libwebp read them: the size, the bands decoded (alpha or not), the
// sample size, wherever the boxes lie.
TEST(PhoneCost, FactsFromHeaders)
{
    for (const PhoneFormat format : {PhoneFormat::Heic, PhoneFormat::Avif, PhoneFormat::Webp})
        SKIP_WITHOUT_ENCODER(format);
    SandBox box;
    const QByteArray heic = madeFile(PhoneFormat::Heic, box);
    const QByteArray lossless = losslessWebpBomb(300, 200);
    struct Case {
        const char *name;
        QByteArray bytes;
        Kind kind;
        std::int64_t width, height;
        int components, sampleBytes;
    };
    const Case cases[] = {
        {"photo.heic", heic, Kind::Heif, 120, 80, 3, 1},
        {"deep.heic", madeFile(PhoneFormat::Heic, box, 10), Kind::Heif, 120, 80, 3, 2},
        {"photo.avif", madeFile(PhoneFormat::Avif, box), Kind::Heif, 120, 80, 3, 1},
        {"alpha.avif", madeFile(PhoneFormat::Avif, box, 8, true), Kind::Heif, 120, 80, 4, 1},
        // The meta box beyond the first MiB of the file.
        {"far meta.heic", withMetaBeyond(heic, 1100 * 1024), Kind::Heif, 120, 80, 3, 1},
        {"claims.heic", heifClaiming(heic, 8064, 6048), Kind::Heif, 8064, 6048, 3, 1},
        {"lossy.webp", madeFile(PhoneFormat::Webp, box), Kind::Webp, 120, 80, 3, 1},
        {"alpha.webp", madeFile(PhoneFormat::Webp, box, 8, true), Kind::Webp, 120, 80, 4, 1},
        {"lossless.webp", lossless, Kind::Webp, 300, 200, 3, 1},
        {"no ispe.heic", QByteArray(heic).replace("ispe", "ispx"), Kind::Unknown, 0, 0, 3, 1},
        {"cut.heic", heic.left(30), Kind::Unknown, 0, 0, 3, 1},
        {"cut.webp", lossless.left(20), Kind::Unknown, 0, 0, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = box.write(QString::fromUtf8(c.name), c.bytes);
        const DecodeFacts facts = decodeFactsOf(path);
        EXPECT_EQ(facts.kind, c.kind);
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
        EXPECT_EQ(facts.components, c.components);
        EXPECT_EQ(facts.sampleBytes, c.sampleBytes);
        if (c.kind == Kind::Webp) {
            EXPECT_EQ(facts.fileBytes, c.bytes.size());
        }
    }
}

// Both formats are decoded whole: a large picture runs alone, a huge one is
// refused before decoding with the reason.
TEST(PhoneCost, LargePicturesRunAloneHugeOnesAreRefused)
{
    SKIP_WITHOUT_ENCODER(PhoneFormat::Heic);
    SandBox box;
    // A 48-megapixel phone photo: 8 bytes a pixel in flight.
    const QString phone = box.write("phone.heic", heifClaiming(madeFile(PhoneFormat::Heic, box), 8064, 6048));
    const DecodeEstimate phoneBytes = estimateDecodeBytes(phone, 1600);
    EXPECT_EQ(phoneBytes, 1600LL * 1600 * 5 + 8064LL * 6048 * 8);
    EXPECT_TRUE(runsAlone(phoneBytes, 4));
    EXPECT_FALSE(runsAlone(phoneBytes, 2));
    // 110 million pixels of lossless WebP, 0.9 GB once decoded.
    const QString canvas = box.write("canvas.webp", losslessWebpBomb(10500, 10500));
    const DecodeEstimate canvasBytes = estimateDecodeBytes(canvas, 1600);
    EXPECT_GT(canvasBytes, 10500LL * 10500 * 8);
    EXPECT_TRUE(runsAlone(canvasBytes, 2));
    EXPECT_LE(canvasBytes, kDecodeHardLimit);

    for (const auto &[name, bytes] :
         // libheif itself refuses a side above 16384.
         {std::pair{"huge.heic", heifClaiming(madeFile(PhoneFormat::Heic, box, 10), 14000, 14000)},
          std::pair{"huge.webp", losslessWebpBomb(14000, 14000)}}) {
        SCOPED_TRACE(name);
        const QString huge = box.write(name, bytes);
        const DecodeEstimate estimate = estimateDecodeBytes(huge, 1600);
        ASSERT_GT(estimate, kDecodeHardLimit);
        const QString expected =
            QStringLiteral("для декодирования нужно около %1 МБ памяти, больше предела в 1536 МБ").arg(*estimate / MiB);
        const std::optional<Error> refused = thrown([&] { composePicture(huge, {1600, 10, 0, 0, 2}, Logo()); });
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->message().endsWith(expected)) << refused->message().toStdString();
        EXPECT_EQ(refused->reason(), ErrorReason::TooLarge);
    }
}
