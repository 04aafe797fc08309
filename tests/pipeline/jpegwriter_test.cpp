#include "pipeline/jpegwriter.h"

#include "base/error.h"
#include "support/fixtures.h"
#include "support/plainjpeg.h"
#include "support/thrown.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace vindrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum Marker : std::uint8_t {
    SOI = 0xD8,
    EOI = 0xD9,
    APP0 = 0xE0,
    DQT = 0xDB,
    SOF0 = 0xC0,
    DHT = 0xC4,
    SOS = 0xDA,
};

struct Segment {
    std::uint8_t marker;
    Bytes payload; // the bytes after the length field
};

// Splits a JPEG stream into its marker segments. The entropy-coded data
// after SOS is skipped; any marker met inside it (a restart, say) is listed.
// Fails the test when the stream is malformed or has bytes after EOI.
std::vector<Segment> parseSegments(const Bytes &data)
{
    std::vector<Segment> segments;
    std::size_t pos = 0;
    auto fail = [&](const char *what) {
        ADD_FAILURE() << what << " at byte " << pos;
        return segments;
    };
    while (pos < data.size()) {
        if (data[pos] != 0xFF || pos + 1 >= data.size())
            return fail("no marker");
        const std::uint8_t marker = data[pos + 1];
        pos += 2;
        if (marker == SOI || marker == EOI || (marker >= 0xD0 && marker <= 0xD7)) {
            segments.push_back({marker, {}});
            if (marker == EOI) {
                if (pos != data.size())
                    return fail("data after EOI");
                return segments;
            }
        } else {
            if (pos + 2 > data.size())
                return fail("truncated length");
            const std::size_t length = std::size_t(data[pos]) << 8 | data[pos + 1];
            if (length < 2 || pos + length > data.size())
                return fail("bad length");
            segments.push_back({marker, Bytes(data.begin() + long(pos) + 2, data.begin() + long(pos + length))});
            pos += length;
        }
        if (marker == SOS || (marker >= 0xD0 && marker <= 0xD7)) {
            // Entropy-coded data: 0xFF 0x00 is a stuffed byte, 0xFF 0xFF fill.
            while (pos + 1 < data.size() && !(data[pos] == 0xFF && data[pos + 1] != 0x00 && data[pos + 1] != 0xFF))
                ++pos;
        }
    }
    return fail("no EOI");
}

// The marker kinds in order, runs of the same kind counted once.
std::vector<std::uint8_t> markerKinds(const std::vector<Segment> &segments)
{
    std::vector<std::uint8_t> kinds;
    for (const Segment &s : segments)
        if (kinds.empty() || kinds.back() != s.marker)
            kinds.push_back(s.marker);
    return kinds;
}

// One Huffman table as it stands in a DHT segment: class/id, 16 counts, symbols.
struct HuffTable {
    std::vector<int> bits;
    Bytes values;
    bool operator==(const HuffTable &) const = default;
};
using HuffKey = std::pair<int, int>; // (0 DC / 1 AC, table id)

std::map<HuffKey, HuffTable> huffmanTables(const std::vector<Segment> &segments)
{
    std::map<HuffKey, HuffTable> tables;
    for (const Segment &s : segments) {
        if (s.marker != DHT)
            continue;
        std::size_t p = 0;
        while (p < s.payload.size()) {
            const HuffKey key{s.payload[p] >> 4, s.payload[p] & 15};
            HuffTable table;
            std::size_t count = 0;
            for (int i = 0; i < 16; ++i) {
                table.bits.push_back(s.payload[p + 1 + i]);
                count += s.payload[p + 1 + i];
            }
            p += 17;
            table.values.assign(s.payload.begin() + long(p), s.payload.begin() + long(p + count));
            p += count;
            EXPECT_EQ(tables.count(key), 0u) << "table sent twice";
            tables[key] = table;
        }
    }
    return tables;
}

// The standard tables exactly as libjpeg itself defines them for a colour
// picture when nothing is optimised.
std::map<HuffKey, HuffTable> libraryStandardTables()
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    auto convert = [](const JHUFF_TBL *t) {
        HuffTable table;
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            table.bits.push_back(t->bits[i]);
            count += t->bits[i];
        }
        table.values.assign(t->huffval, t->huffval + count);
        return table;
    };
    std::map<HuffKey, HuffTable> tables;
    for (int id = 0; id < 2; ++id) {
        tables[{0, id}] = convert(cinfo.dc_huff_tbl_ptrs[id]);
        tables[{1, id}] = convert(cinfo.ac_huff_tbl_ptrs[id]);
    }
    jpeg_destroy_compress(&cinfo);
    return tables;
}

// The same picture encoded directly with libjpeg: its defaults, quality 100
// and the given DCT. Lets a test tell the DCT in use, which the markers do not show.
Bytes referenceJpeg(const RgbImage &image, J_DCT_METHOD method)
{
    return test::plainLibjpegFile(image, 100, method);
}

RgbImage fromQImage(const QImage &source)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    RgbImage image(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        std::copy_n(rgb.constScanLine(y), image.stride(), image.row(y));
    return image;
}

RgbImage corpusPhoto(const char *relative)
{
    const QImage picture(test::corpus(QString::fromLatin1(relative)));
    if (picture.isNull())
        ADD_FAILURE() << "cannot read corpus picture " << relative;
    return fromQImage(picture);
}

RgbImage decode(const Bytes &jpeg)
{
    const QImage picture = QImage::fromData(jpeg.data(), int(jpeg.size()), "JPG");
    if (picture.isNull())
        ADD_FAILURE() << "the encoded JPEG does not decode";
    return fromQImage(picture);
}

// Smooth in both directions (at most two levels a pixel), with the three
// channels moving differently.
RgbImage gradient(int width, int height)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = image.at(x, y);
            const double fx = double(x) / std::max(width - 1, 95);
            const double fy = double(y) / std::max(height - 1, 75);
            p[0] = std::uint8_t(std::lround(30 + 190 * fx));
            p[1] = std::uint8_t(std::lround(200 - 150 * fy));
            p[2] = std::uint8_t(std::lround(60 + 80 * (fx + fy) / 2));
        }
    return image;
}

struct Difference {
    int max = 0;
    double mean = 0;
};

Difference compare(const RgbImage &a, const RgbImage &b)
{
    Difference d;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const int delta = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        d.max = std::max(d.max, delta);
        sum += delta;
    }
    d.mean = sum / double(a.pixels.size());
    return d;
}

// Every structural promise of the file: exactly SOI, JFIF APP0, the
// quantisation tables, a baseline frame, the Huffman tables, one scan and
// EOI, with the content of each as fixed for the output.
TEST(JpegWriter, WritesOnlyTheFixedMarkersWithTheirFixedContent)
{
    struct Case {
        const char *name;
        RgbImage image;
    };
    const Case cases[] = {
        {"1x1", test::solidRgb(1, 1, 200, 30, 90)},
        {"3x5", gradient(3, 5)},
        {"17x9", gradient(17, 9)},
        {"bird 192x144", corpusPhoto("photos-other/shira_bird8.bmp")},
        {"monkey 149x227", corpusPhoto("photos-other/monkey16.png")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = encodeJpeg(c.image);
        const std::vector<Segment> segments = parseSegments(jpeg);
        ASSERT_EQ(markerKinds(segments), (std::vector<std::uint8_t>{SOI, APP0, DQT, SOF0, DHT, SOS, EOI}));

        // JFIF 1.01, density unit 0, density 1 x 1, no thumbnail.
        EXPECT_EQ(segments[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

        std::set<int> quantTables;
        for (const Segment &s : segments) {
            if (s.marker != DQT)
                continue;
            ASSERT_EQ(s.payload.size() % 65, 0u);
            for (std::size_t p = 0; p < s.payload.size(); p += 65) {
                EXPECT_EQ(s.payload[p] >> 4, 0) << "8-bit entries";
                EXPECT_TRUE(quantTables.insert(s.payload[p] & 15).second);
                EXPECT_TRUE(std::all_of(s.payload.begin() + long(p) + 1, s.payload.begin() + long(p) + 65,
                                        [](std::uint8_t q) { return q == 1; }));
            }
        }
        EXPECT_EQ(quantTables, (std::set<int>{0, 1}));

        const auto frame =
            std::find_if(segments.begin(), segments.end(), [](const Segment &s) { return s.marker == SOF0; });
        const Bytes expectedFrame{8,
                                  std::uint8_t(c.image.height >> 8),
                                  std::uint8_t(c.image.height & 255),
                                  std::uint8_t(c.image.width >> 8),
                                  std::uint8_t(c.image.width & 255),
                                  3,
                                  1,
                                  0x22,
                                  0,
                                  2,
                                  0x11,
                                  1,
                                  3,
                                  0x11,
                                  1};
        EXPECT_EQ(frame->payload, expectedFrame);

        const Segment &scan = segments[segments.size() - 2];
        EXPECT_EQ(scan.payload, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    }
}

// The Huffman tables are the standard ones, not tables optimised for the
// picture: the same four tables whatever the content, equal to libjpeg's own
// standard tables, with the standard code-length counts and, for AC, every
// one of the 162 possible symbols present.
TEST(JpegWriter, UsesTheStandardHuffmanTablesUnoptimised)
{
    const std::map<HuffKey, HuffTable> standard = libraryStandardTables();
    const std::map<HuffKey, std::vector<int>> standardBits = {
        {{0, 0}, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {{0, 1}, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {{1, 0}, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
        {{1, 1}, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
    };
    Bytes allDcSymbols(12);
    for (int i = 0; i < 12; ++i)
        allDcSymbols[std::size_t(i)] = std::uint8_t(i);
    std::set<int> allAcSymbols{0x00, 0xF0};
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size)
            allAcSymbols.insert(run << 4 | size);

    const std::pair<const char *, RgbImage> pictures[] = {
        {"solid", test::solidRgb(16, 16, 128, 128, 128)},
        {"ocelot", corpusPhoto("photos/ocelot.jpg")},
    };
    for (const auto &[name, image] : pictures) {
        SCOPED_TRACE(name);
        const std::map<HuffKey, HuffTable> tables = huffmanTables(parseSegments(encodeJpeg(image)));
        EXPECT_EQ(tables, standard);
        for (const auto &[key, bits] : standardBits) {
            SCOPED_TRACE(testing::Message() << "class " << key.first << " id " << key.second);
            ASSERT_EQ(tables.count(key), 1u);
            const HuffTable &table = tables.at(key);
            EXPECT_EQ(table.bits, bits);
            if (key.first == 0)
                EXPECT_EQ(table.values, allDcSymbols);
            else
                EXPECT_EQ(std::set<int>(table.values.begin(), table.values.end()), allAcSymbols);
        }
    }
}

// Which forward DCT ran is not written in the file, but it shapes every
// coefficient: the output must be what libjpeg gives with the floating-point
// DCT and its defaults, and not what the integer DCTs give.
TEST(JpegWriter, UsesTheFloatingPointDct)
{
    for (const char *photo : {"photos-other/shira_bird8.bmp", "photos/ocelot.jpg"}) {
        SCOPED_TRACE(photo);
        const RgbImage image = corpusPhoto(photo);
        const Bytes jpeg = encodeJpeg(image);
        EXPECT_EQ(jpeg, referenceJpeg(image, JDCT_FLOAT));
        EXPECT_NE(jpeg, referenceJpeg(image, JDCT_ISLOW));
        EXPECT_NE(jpeg, referenceJpeg(image, JDCT_IFAST));
    }
}

TEST(JpegWriter, SamePictureGivesTheSameBytes)
{
    const RgbImage image = corpusPhoto("photos-other/monkey16.png");
    const RgbImage copy = image;
    const Bytes first = encodeJpeg(image);
    EXPECT_EQ(encodeJpeg(image), first);
    EXPECT_EQ(image.pixels, copy.pixels) << "the picture must not be touched";
}

// At quality 100 the decoded picture stays very close to the input; solid
// colours and smooth gradients lose nearly nothing even with 4:2:0 chroma.
TEST(JpegWriter, DecodesBackCloseToTheInput)
{
    struct Case {
        const char *name;
        RgbImage image;
        int maxError;
        double meanError;
    };
    const Case cases[] = {
        {"solid 1x1", test::solidRgb(1, 1, 12, 200, 77), 2, 1.0},
        {"solid 3x5", test::solidRgb(3, 5, 250, 250, 0), 2, 1.0},
        {"solid 17x9", test::solidRgb(17, 9, 0, 90, 255), 2, 1.0},
        {"gradient 3x5", gradient(3, 5), 4, 1.0},
        {"gradient 17x9", gradient(17, 9), 4, 1.0},
        {"gradient 301x157", gradient(301, 157), 4, 1.0},
        // Sharp colour edges lose some chroma to the 4:2:0 sampling.
        {"ocelot photo", corpusPhoto("photos/ocelot.jpg"), 40, 1.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RgbImage decoded = decode(encodeJpeg(c.image));
        ASSERT_EQ(decoded.width, c.image.width);
        ASSERT_EQ(decoded.height, c.image.height);
        const Difference d = compare(decoded, c.image);
        EXPECT_LE(d.max, c.maxError);
        EXPECT_LE(d.mean, c.meanError);
    }
}

TEST(JpegWriter, RejectsAnEmptyOrMalformedPicture)
{
    RgbImage negative;
    negative.width = -3;
    negative.height = 4;
    RgbImage shortBuffer(4, 4);
    shortBuffer.pixels.pop_back();
    const std::pair<const char *, RgbImage> cases[] = {
        {"default", RgbImage()},      {"0x5", RgbImage(0, 5)},           {"5x0", RgbImage(5, 0)},
        {"negative width", negative}, {"buffer too short", shortBuffer},
    };
    for (const auto &[name, image] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(encodeJpeg(image), Error);
    }
}

// A picture libjpeg refuses (wider than the format allows) fails inside the
// library; that must come out as an Error, and the encoder must work after it.
TEST(JpegWriter, EncoderFailureBecomesAnErrorAndLeavesTheEncoderUsable)
{
    const RgbImage tooWide(70000, 1, 128);
    EXPECT_FALSE(test::thrownMessage([&] { encodeJpeg(tooWide); }).isEmpty());
    const RgbImage image = gradient(17, 9);
    EXPECT_EQ(decode(encodeJpeg(image)).width, 17);
}

} // namespace
} // namespace vindrel
