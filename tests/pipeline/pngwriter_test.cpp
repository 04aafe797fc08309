/*
 * Checks encodePng from both ends: the bytes it returns are decoded again by Qt and compared pixel
 * for pixel, and they are also cut into PNG chunks to see what the stream holds. The input comes
 * from generated pictures and corpus files, and fromQImage brings Qt's images into RgbImage so
 * that both sides compare directly. Bad sizes and a failure inside libpng must both come out as
 * exceptions.
 */
#include "pipeline/pngwriter.h"

#include "base/error.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace vindrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

RgbImage fromQImage(const QImage &source)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    RgbImage image(rgb.width(), rgb.height());
    // Copied line by line because QImage aligns its scan lines to four bytes: three RGB pixels are
    // 9 bytes in a 12-byte line, so the two strides need not agree.
    for (int y = 0; y < rgb.height(); ++y)
        std::copy_n(rgb.constScanLine(y), image.stride(), image.row(y));
    return image;
}

RgbImage corpusPicture(const char *relative)
{
    const QImage picture(test::corpus(QString::fromLatin1(relative)));
    // The failure does not stop the function: a null picture has no width or height, so the caller
    // gets a 0x0 image.
    if (picture.isNull())
        ADD_FAILURE() << "cannot read corpus picture " << relative;
    return fromQImage(picture);
}

// Every pixel different from its neighbours, so a swapped channel, a skipped
// row or a shifted column shows.
RgbImage pattern(int width, int height)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = image.at(x, y);
            // The casts wrap modulo 256: at x=16, y=8 the sum is 592 + 88 = 680, stored as 168.
            p[0] = std::uint8_t(x * 37 + y * 11);
            p[1] = std::uint8_t(x * 5 + y * 71 + 3);
            p[2] = std::uint8_t(x * y + 200);
        }
    return image;
}

struct Chunk {
    std::string type;
    Bytes data;
};

// Lists the chunks of a PNG stream; fails the test on a malformed one.
std::vector<Chunk> parseChunks(const Bytes &png)
{
    std::vector<Chunk> chunks;
    const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size is tested first because std::equal reads eight bytes from png.
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t pos = 8;
    // A chunk takes 12 bytes besides its data: four each for length, type and CRC.
    while (pos + 12 <= png.size()) {
        const std::size_t length = std::size_t(png[pos]) << 24 | std::size_t(png[pos + 1]) << 16 |
                                   std::size_t(png[pos + 2]) << 8 | png[pos + 3];
        // Leaving here keeps pos at the start of the cut chunk, so the check after the loop fails.
        if (pos + 12 + length > png.size())
            break;
        chunks.push_back({std::string(png.begin() + long(pos) + 4, png.begin() + long(pos) + 8),
                          Bytes(png.begin() + long(pos) + 8, png.begin() + long(pos + 8 + length))});
        pos += 12 + length;
    }
    EXPECT_EQ(pos, png.size()) << "truncated chunk or bytes after the last one";
    return chunks;
}

TEST(PngWriter, RoundTripsExactlyThroughQImage)
{
    const std::pair<const char *, RgbImage> cases[] = {
        {"1x1", test::solidRgb(1, 1, 1, 2, 3)},
        {"3x5", pattern(3, 5)},
        {"17x9", pattern(17, 9)},
        {"png-suite basn2c08", corpusPicture("png-suite/basn2c08.png")},
        {"bird photo", corpusPicture("photos-other/shira_bird8.bmp")},
        {"monkey photo 149x227", corpusPicture("photos-other/monkey16.png")},
    };
    for (const auto &[name, image] : cases) {
        SCOPED_TRACE(name);
        const Bytes png = encodePng(image);
        const QImage decoded = QImage::fromData(png.data(), int(png.size()), "PNG");
        ASSERT_FALSE(decoded.isNull());
        EXPECT_FALSE(decoded.hasAlphaChannel());
        const RgbImage back = fromQImage(decoded);
        // Sizes come before pixels, since a 2x3 and a 3x2 picture have equally many bytes.
        ASSERT_EQ(back.width, image.width);
        ASSERT_EQ(back.height, image.height);
        EXPECT_EQ(back.pixels, image.pixels);
    }
}

// An 8-bit RGB picture, not interlaced, and nothing but the three chunks
// that carry it.
TEST(PngWriter, WritesOnlyHeaderDataAndEnd)
{
    const RgbImage image = pattern(300, 7);
    const std::vector<Chunk> chunks = parseChunks(encodePng(image));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    // Width 300 is 1 * 256 + 44, so its last two bytes are 1 and 44; then come height 7, depth 8
    // and colour type 2 (RGB).
    EXPECT_EQ(chunks.front().data, (Bytes{0, 0, 300 >> 8, 300 & 255, 0, 0, 0, 7, 8, 2, 0, 0, 0}));
    EXPECT_EQ(chunks.back().type, "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
    // The same picture must give the same bytes each time.
    EXPECT_EQ(encodePng(image), encodePng(image));
}

TEST(PngWriter, RejectsAnEmptyOrMalformedPicture)
{
    RgbImage negative;
    negative.width = -2;
    negative.height = 2;
    RgbImage shortBuffer(4, 4);
    shortBuffer.pixels.pop_back();
    const std::pair<const char *, RgbImage> cases[] = {
        {"default", RgbImage()},      {"0x5", RgbImage(0, 5)},           {"5x0", RgbImage(5, 0)},
        {"negative width", negative}, {"buffer too short", shortBuffer},
    };
    for (const auto &[name, image] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(encodePng(image), Error);
    }
}

// libpng refuses widths above its limit of a million pixels; the failure
// inside the library comes out as an Error and the encoder works after it.
TEST(PngWriter, EncoderFailureBecomesAnErrorAndLeavesTheEncoderUsable)
{
    const RgbImage tooWide(1000001, 1, 7);
    EXPECT_FALSE(test::thrownMessage([&] { encodePng(tooWide); }).isEmpty());
    // Encoded after the failure in the same process, so any state it left behind would show here.
    const RgbImage image = pattern(5, 3);
    const Bytes png = encodePng(image);
    EXPECT_EQ(fromQImage(QImage::fromData(png.data(), int(png.size()), "PNG")).pixels, image.pixels);
}

} // namespace
} // namespace vindrel
