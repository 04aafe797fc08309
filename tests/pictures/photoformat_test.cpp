#include "pictures/photoformat.h"

#include "base/inputfile.h"
#include "pictures/phonephotos.h"
#include "pictures/photosource.h"
#include "pictures/vipsinit.h"
#include "support/claimedjpeg.h"
#include "support/fixtures.h"

#include <QFile>
#include <gtest/gtest.h>
#include <vips/vips.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

using Kind = DecodeFacts::Kind;

// A sample of each format: a corpus file, or a phone photo made from one
// (empty when this libvips cannot write it).
QString sampleOf(PhotoFormat format, const SandBox &box)
{
    switch (format) {
    case PhotoFormat::Bmp: return corpus("bmp-suite/g/rgb24.bmp");
    case PhotoFormat::Jpeg: return corpus("photos/ocelot.jpg");
    case PhotoFormat::Png: return corpus("photos-other/a6-portrait-photo-sgray.png");
    case PhotoFormat::Tiff: return corpus("tiff/rgb-3c-8b.tiff");
    case PhotoFormat::Heif:
    case PhotoFormat::Webp: {
        const PhoneFormat phone = format == PhotoFormat::Webp ? PhoneFormat::Webp : PhoneFormat::Heic;
        if (!encoderMissing(phone).isEmpty())
            return {};
        const QString path = box.file(QString::fromLatin1(nameOf(phone)));
        const VipsImagePtr picture = corpusPicture("photos/ocelot.jpg", 0.25);
        return savePhone(picture.get(), path, phone).isEmpty() ? path : QString();
    }
    case PhotoFormat::Unknown: break;
    }
    return {};
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every row of the table against a real file of its format: the magic test
// names it (and no other row claims it), the header gives its size and its
// facts, its extensions reach the lists they are meant for, its libvips
// loader exists, and a file cut short is refused before decoding where the
// row says so or by its decoder.
TEST(PhotoFormats, EveryRowReadsItsOwnFiles)
{
    ensureVips();
    SandBox box;
    for (const PhotoFormatInfo &row : photoFormats()) {
        SCOPED_TRACE(row.name);
        const QString path = sampleOf(row.format, box);
        if (path.isEmpty()) {
            ADD_FAILURE() << "no sample for " << row.name;
            continue;
        }
        const QByteArray bytes = readAll(path);
        const auto *head = reinterpret_cast<const unsigned char *>(bytes.constData());
        for (const PhotoFormatInfo &other : photoFormats())
            EXPECT_EQ(other.matches(head, bytes.size()), other.format == row.format) << other.name;
        EXPECT_EQ(photoFormatOfBytes(head, bytes.size()), row.format);

        const PhotoSource photo(path);
        EXPECT_EQ(photo.format(), row.format);
        EXPECT_TRUE(photo.isReadable()) << photo.error().toStdString();
        EXPECT_GT(photo.width(), 0);
        EXPECT_GT(photo.height(), 0);
        EXPECT_NE(photo.facts().kind, Kind::Unknown);
        // A TIFF is read a strip at a time, whatever its size.
        if (row.format != PhotoFormat::Tiff) {
            EXPECT_EQ(photo.facts().width, photo.width());
            EXPECT_EQ(photo.facts().height, photo.height());
        }

        for (const PhotoExtension &extension : row.extensions) {
            const QString name = QString::fromLatin1(extension.name);
            EXPECT_TRUE(isPhotoExtension(name.toUpper())) << extension.name;
            EXPECT_EQ(matchesScanMasks(QStringLiteral("x.") + name.toUpper()), extension.scanned) << extension.name;
            EXPECT_EQ(photoDialogFilter().contains(QStringLiteral("*.") + name + u';') ||
                          photoDialogFilter().endsWith(QStringLiteral("*.") + name),
                      extension.offered)
                << extension.name;
        }
        if (row.vipsOperation) {
            EXPECT_NE(vips_type_find("VipsOperation", row.vipsOperation), 0u) << row.vipsOperation;
        }

        const QString cut =
            box.write(QStringLiteral("cut-") + QString::fromLatin1(row.name), bytes.left(bytes.size() / 2));
        const InputFile cutFile(cut);
        if (row.format == PhotoFormat::Heif || row.format == PhotoFormat::Webp) {
            EXPECT_FALSE(row.refusal(cutFile).isEmpty());
        }
        EXPECT_TRUE(row.refusal(InputFile(path)).isEmpty());
    }
}

// The lists built from the table are the ones the program has always shown.
TEST(PhotoFormats, ListsBuiltFromTheTable)
{
    EXPECT_EQ(photoDialogFilter(), "All|*.bmp;*.jpg;*.jpe;*.jpeg;*.heic;*.heif;*.avif;*.webp|*.jpg|*.jpg;*.jpe;*.jpeg|"
                                   "*.bmp|*.bmp|HEIC, AVIF, WebP|*.heic;*.heif;*.avif;*.webp");
    EXPECT_EQ(scanMasksText(), ".bmp .jpg .jpe .jpeg .png .heic .heif .avif .webp");
    for (const char *ext : {"jpg", "JPEG", "jpe", "bmp", "png", "tif", "TIFF", "heic", "heif", "avif", "webp"})
        EXPECT_TRUE(isPhotoExtension(ext)) << ext;
    for (const char *ext : {"", "gif", "jfif", "ico", "jxl", "tiff.bak", ".jpg"})
        EXPECT_FALSE(isPhotoExtension(ext)) << ext;
    // A scan passes TIFF files by, although the probe takes them.
    EXPECT_FALSE(matchesScanMasks("scan.tif"));
    EXPECT_FALSE(matchesScanMasks("scan.TIFF"));
    EXPECT_EQ(notAPhotoText(), "файл не является изображением BMP, JPEG, PNG, TIFF, HEIF (HEIC, AVIF) или WebP");
    EXPECT_EQ(photoFormatNames("or"), "BMP, JPEG, PNG, TIFF, HEIF (HEIC, AVIF) or WebP");
}

// Header facts of each kind, read from files made in the test.
TEST(PhotoFormats, DecodeFactsFromHeaders)
{
    ensureVips();
    SandBox box;
    const QString progressive = box.write("bomb.jpg", jpegClaiming(true, 14000, 14000));
    const QString baseline = box.write("flat.jpg", jpegClaiming(false, 14000, 14000));
    const QString bmp = box.writeImage("p.bmp", solidImage(300, 200, Qt::red), "BMP");
    const QString png = box.writeImage("p.png", solidImage(300, 200, Qt::red), "PNG");
    struct Case {
        QString path;
        Kind kind;
        std::int64_t width, height;
    };
    const Case cases[] = {
        {progressive, Kind::JpegWhole, 14000, 14000},
        {baseline, Kind::JpegSequential, 14000, 14000},
        {bmp, Kind::Bmp, 300, 200},
        {corpus("bmp-suite/g/pal8os2.bmp"), Kind::Bmp, 127, 64},     // OS/2 1.x: 16-bit fields
        {corpus("bmp-suite/g/pal8topdown.bmp"), Kind::Bmp, 127, 64}, // rows stored top first
        {png, Kind::PngRows, 300, 200},
        {corpus("tiff/"), Kind::Unknown, 0, 0}, // a folder
        {box.write("junk.jpg", "\xFF\xD8\xFF\xE0"), Kind::Unknown, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const DecodeFacts facts = decodeFactsOf(c.path);
        EXPECT_EQ(facts.kind, c.kind);
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
    }
    EXPECT_LT(QFile(progressive).size(), 2000);
}
