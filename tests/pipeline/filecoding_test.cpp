// How a picture becomes its file: the quality, the lossless compaction and
// the size cap, and the defaults that keep the quality-100 baseline file.
#include "pipeline/batchexport.h"

#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "pipeline/pngwriter.h"
#include "pipeline/sizecap.h"
#include "settings/rules.h"
#include "support/fixtures.h"
#include "support/plainjpeg.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include <jpeglib.h>

namespace vindrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The camera photos of the corpus, fitted as a run at 1000 pixels fits them.
QStringList cameraPhotos()
{
    QStringList photos;
    const QDir folder(test::corpus(QStringLiteral("photos")));
    for (const QString &name : folder.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        photos << folder.filePath(name);
    return photos;
}

const ComposeSettings kCompose{.maxSide = 1000, .place = -1};

RgbImage fitted(const QString &photo)
{
    return composePicture(photo, kCompose, Logo());
}

// The picture encoded directly with libjpeg as the file is meant to be: its
// defaults, 4:2:0, the floating-point DCT and the standard tables scaled to
// quality (forced to baseline values).
Bytes modelJpeg(const RgbImage &image, int quality)
{
    return test::plainLibjpegFile(image, quality, JDCT_FLOAT);
}

// The pixels a JPEG file decodes to with libjpeg's defaults.
RgbImage decoded(const Bytes &jpeg)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    RgbImage image(int(info.output_width), int(info.output_height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.row(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

bool isProgressive(const Bytes &jpeg)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            return jpeg[i + 1] == 0xC2;
    }
    return false;
}

TEST(FileCoding, TheDefaultsSaveEveryCorpusPhotoExactlyAsTheQuality100BaselineModel)
{
    // The settings' defaults are the coding's, and that coding is today's file.
    EXPECT_EQ(fileCodingFrom(Settings()), FileCoding());
    for (const QString &photo : cameraPhotos()) {
        SCOPED_TRACE(photo.toStdString());
        const PreparedEntry entry = prepareEntry(photo, kCompose, Logo(), OutputFormat::Jpeg, FileCoding());
        EXPECT_EQ(entry.bytes, modelJpeg(entry.picture, 100));
        EXPECT_EQ(entry.quality, 100);
        EXPECT_EQ(entry.encodes, 1);
    }
}

TEST(FileCoding, EachQualityIsLibjpegsOwnScalingOfTheStandardTables)
{
    const RgbImage picture = fitted(test::corpus(QStringLiteral("photos/ocelot.jpg")));
    std::size_t previous = 0;
    for (const int quality : {1, 30, 50, 85, 99, 100}) {
        SCOPED_TRACE(quality);
        const Bytes file = encodeJpeg(picture, {.quality = quality});
        EXPECT_EQ(file, modelJpeg(picture, quality));
        EXPECT_GT(file.size(), previous);
        previous = file.size();
    }
    for (const int quality : {0, 101, -5})
        EXPECT_THROW(encodeJpeg(picture, {.quality = quality}), Error) << quality;
}

TEST(FileCoding, OptimisedAndProgressiveFilesDecodeToTheSamePixelsAndAreSmaller)
{
    for (const QString &photo : cameraPhotos().mid(0, 6)) {
        SCOPED_TRACE(photo.toStdString());
        const RgbImage picture = fitted(photo);
        for (const int quality : {100, 80}) {
            SCOPED_TRACE(quality);
            const Bytes plain = encodeJpeg(picture, {.quality = quality});
            const Bytes optimised = encodeJpeg(picture, {.quality = quality, .optimize = true});
            const Bytes progressive = encodeJpeg(picture, {.quality = quality, .progressive = true});
            const RgbImage pixels = decoded(plain);
            EXPECT_EQ(decoded(optimised).pixels, pixels.pixels);
            EXPECT_EQ(decoded(progressive).pixels, pixels.pixels);
            EXPECT_LT(optimised.size(), plain.size());
            EXPECT_LT(progressive.size(), optimised.size());
            EXPECT_FALSE(isProgressive(optimised));
            EXPECT_TRUE(isProgressive(progressive));
            // libjpeg makes the tables of progressive scans itself: asking for them changes nothing.
            EXPECT_EQ(encodeJpeg(picture, {.quality = quality, .optimize = true, .progressive = true}), progressive);
        }
    }
}

// ---- The size cap's search, against files whose sizes follow a known rule

// libjpeg's scaling of the standard tables for a quality.
double scaleOf(int quality)
{
    return quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
}

struct Sizes {
    std::function<double(int)> size; // the file size at each quality
};

// A file of the size the rule gives at quality, and a count of the encodes.
std::function<Bytes(int)> fakeEncoder(const Sizes &sizes, int &encodes)
{
    return [&sizes, &encodes](int quality) {
        ++encodes;
        return Bytes(std::size_t(std::llround(sizes.size(quality))), std::uint8_t(quality));
    };
}

// The highest quality up to top whose size is at most cap; 0 when none from 30 up is.
int truth(const Sizes &sizes, int top, double cap)
{
    for (int q = top; q >= std::min(top, kLowestCapQuality); --q) {
        if (sizes.size(q) <= cap)
            return q;
    }
    return 0;
}

TEST(SizeCap, FindsTheHighestFittingQualityInAtMostFourEncodes)
{
    // Curves of the family the prediction assumes, steeper and flatter than
    // it, one of another shape (a header of a fixed size, a softer bend), and
    // one no JPEG file follows (linear in the quality), on which the
    // prediction may miss by far but the file must still fit.
    const auto power = [](double sizeAt100, double alpha) {
        return Sizes{[=](int q) { return predictedSize(q, 100, sizeAt100, alpha); }};
    };
    const struct {
        const char *name;
        Sizes sizes;
        bool nearBest;
    } curves[] = {
        {"typical", power(2e6, 0.67), true},
        {"steep", power(3e6, 0.9), true},
        {"flat", power(1e6, 0.45), true},
        {"header and bend", {[](int q) { return 40000 + 1.6e6 * std::pow(scaleOf(q) + 3, -0.55); }}, true},
        {"linear", {[](int q) { return 4000.0 * q; }}, false},
    };
    for (const auto &curve : curves) {
        for (const int top : {100, 92, 75}) {
            for (const double cap : {1.5e6, 6e5, 3.5e5, 2.2e5, 1.3e5}) {
                SCOPED_TRACE(testing::Message() << curve.name << " top " << top << " cap " << cap);
                int encodes = 0;
                const auto found = fitUnderCap(top, std::int64_t(cap), fakeEncoder(curve.sizes, encodes));
                const int best = truth(curve.sizes, top, cap);
                if (best == 0) {
                    EXPECT_FALSE(found);
                    continue;
                }
                ASSERT_TRUE(found);
                EXPECT_LE(double(found->bytes.size()), cap);
                EXPECT_EQ(found->bytes.front(), found->quality) << "the file is the one of its quality";
                EXPECT_EQ(found->encodes, encodes);
                // The cap never costs more than four encodes, and one when it does not bind.
                EXPECT_LE(encodes, 4);
                if (best == top) {
                    EXPECT_EQ(encodes, 1);
                }
                // The highest quality, or (when the prediction missed) the one below it.
                if (curve.nearBest) {
                    EXPECT_GE(found->quality, best - 1);
                }
                EXPECT_LE(found->quality, best);
            }
        }
    }
}

TEST(SizeCap, FailsOnlyWhenEvenTheLowestQualityIsTooLarge)
{
    const Sizes sizes{[](int q) { return 1000.0 * q; }};
    const struct {
        int top;
        std::int64_t cap;
        int quality; // 0: no file fits
    } cases[] = {
        {100, 30000, 30}, // the lowest quality just fits
        {100, 29999, 0},  // nothing from 30 up fits
        {20, 20000, 20},  // a set quality below 30 is the only one tried
        {20, 19999, 0},   {100, 100000, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "top " << c.top << " cap " << c.cap);
        int encodes = 0;
        const auto found = fitUnderCap(c.top, c.cap, fakeEncoder(sizes, encodes));
        EXPECT_EQ(found ? found->quality : 0, c.quality);
        EXPECT_LE(encodes, 6);
    }
}

// ---- The cap on real photos, through the whole encoding of an entry

TEST(SizeCap, EveryCameraPhotoFitsItsCapAtNearlyTheHighestQualityThatDoes)
{
    for (const QString &photo : cameraPhotos()) {
        const RgbImage picture = fitted(photo);
        for (const bool progressive : {false, true}) {
            for (const int maxKB : {400, 150}) {
                SCOPED_TRACE(testing::Message()
                             << photo.toStdString() << " progressive " << progressive << " cap " << maxKB);
                FileCoding coding;
                coding.jpeg.progressive = progressive;
                coding.maxKB = maxKB;
                PreparedEntry entry;
                entry.picture = picture;
                encodeEntry(entry, OutputFormat::Jpeg, coding, OutputMetadata());
                const std::size_t cap = std::size_t(maxKB) * 1024;
                ASSERT_LE(entry.bytes.size(), cap);
                EXPECT_LE(entry.encodes, 4);
                JpegCoding jpeg = coding.jpeg;
                jpeg.quality = entry.quality;
                EXPECT_EQ(entry.bytes, encodeJpeg(picture, jpeg)) << "the file of the quality it says";
                // Two qualities up is always too large: at most one step is lost to the prediction.
                if (entry.quality <= 98) {
                    jpeg.quality = entry.quality + 2;
                    EXPECT_GT(encodeJpeg(picture, jpeg).size(), cap);
                }
            }
        }
    }
}

TEST(SizeCap, APhotoThatCannotFitFailsWithItsReasonAndNothingIsWritten)
{
    test::SandBox box;
    const QString photo =
        box.writeImage(QStringLiteral("p.png"), QImage(test::corpus(QStringLiteral("photos/ocelot.jpg"))), "PNG");
    const struct {
        OutputFormat format;
        int maxKB;
        bool fits;
    } cases[] = {
        {OutputFormat::Jpeg, 5, false},   // not even at quality 30
        {OutputFormat::Png, 50, false},   // lossless: fits or fails
        {OutputFormat::Png, 20000, true}, // a PNG under its cap is the plain PNG
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.maxKB);
        OutputSettings output;
        output.format = c.format;
        output.coding.maxKB = c.maxKB;
        QString why;
        ErrorReason reason = ErrorReason::Unknown;
        BatchHooks hooks;
        hooks.failedBecause = [&](int, const Error &e) {
            why = e.message();
            reason = e.reason();
        };
        const BatchResult result = runBatch({photo}, kCompose, Logo(), output, hooks);
        EXPECT_EQ(result.saved, c.fits ? 1 : 0);
        EXPECT_EQ(result.failures, c.fits ? 0 : 1);
        if (!c.fits) {
            EXPECT_EQ(reason, ErrorReason::TooLargeForCap);
            EXPECT_EQ(why, QStringLiteral("не помещается в %1 КБ").arg(c.maxKB));
            EXPECT_EQ(QDir(box.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("p.png")});
        } else {
            const QString saved = box.file(QStringLiteral("p_.png"));
            EXPECT_EQ(test::readFile(saved), [&] {
                const Bytes png = encodePng(fitted(photo));
                return QByteArray(reinterpret_cast<const char *>(png.data()), qsizetype(png.size()));
            }());
            QFile::remove(saved);
        }
    }
}

TEST(FileCoding, TheRunTellsWhatWasWrittenAndTheTotals)
{
    test::SandBox box;
    const QStringList photos = {
        box.writeImage(QStringLiteral("a.jpg"), QImage(test::corpus(QStringLiteral("photos/human.jpg"))), "JPG"),
        box.writeImage(QStringLiteral("b.jpg"), QImage(test::corpus(QStringLiteral("photos/ocelot.jpg"))), "JPG")};
    OutputSettings output;
    output.coding.maxKB = 100;
    std::map<int, WrittenFile> written;
    BatchHooks hooks;
    hooks.written = [&](int index, const WrittenFile &file) { written[index] = file; };
    const BatchResult result = runBatch(photos, kCompose, Logo(), output, hooks, 2);
    ASSERT_EQ(result.saved, 2);
    std::int64_t read = 0, wrote = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QString saved = outputStem(photos[i], output) + QStringLiteral(".jpg");
        const QImage image(saved);
        EXPECT_EQ(written[i].bytes, QFileInfo(saved).size());
        EXPECT_LE(written[i].bytes, 100 * 1024);
        EXPECT_EQ(written[i].width, image.width());
        EXPECT_EQ(written[i].height, image.height());
        EXPECT_GE(written[i].quality, kLowestCapQuality);
        EXPECT_LT(written[i].quality, 100);
        EXPECT_EQ(written[i].sourceBytes, QFileInfo(photos[i]).size());
        read += written[i].sourceBytes;
        wrote += written[i].bytes;
    }
    EXPECT_EQ(result.bytesRead, read);
    EXPECT_EQ(result.bytesWritten, wrote);
}

} // namespace
} // namespace vindrel
