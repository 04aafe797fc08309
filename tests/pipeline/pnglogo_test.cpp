/*
 * Builds PNG files in memory chunk by chunk, loads them through loadPngLogo, draws the result over
 * a known photo with stretchLogo and compares single pixels with values worked out separately. The
 * separate values come from small oracle functions for gamma and blending, and for whole files
 * from a second reading that joins Qt's decoded samples with the file's own chunks. Because
 * drawing changes the photo in place, the helpers draw on a copy and keep the original for the
 * comparison. Corpus files then go through the same path, and a table of hand-computed pixels
 * catches mistakes the oracle might share.
 */
#include "pipeline/pnglogo.h"

#include "base/error.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vindrel;
using vindrel::test::corpus;
using vindrel::test::SandBox;

namespace {

// --- PNG files written byte by byte, so a test controls every chunk ----------

std::uint32_t crc32Of(const QByteArray &bytes)
{
    // PNG's CRC-32 starts from all ones and is complemented at the end. The register shifts right,
    // so the polynomial is in its bit-reversed form.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        // Subtracting the low bit from 0 gives a mask of all ones when the bit is set and of zeros
        // when it is clear, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG stores its integers: 100000 is 0x000186A0 and becomes 00 01
// 86 A0.
QByteArray be32(std::uint32_t v)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xFF));
    return out;
}

// Type must be four characters, since chunkBytes writes it out unchecked. Data may be anything,
// including contents that are malformed for the type.
struct Chunk {
    std::string type;
    QByteArray data;
};

// The length counts the data alone, while the CRC covers type and data but not the length. Both
// are computed from what is given, so a chunk with malformed contents still has a correct frame
// and the loader gets as far as judging the contents.
QByteArray chunkBytes(const Chunk &chunk)
{
    const QByteArray typed = QByteArray::fromStdString(chunk.type) + chunk.data;
    return be32(std::uint32_t(chunk.data.size())) + typed + be32(crc32Of(typed));
}

// The value is the file gamma times 100000, so 45455 stands for 0.45455.
Chunk gamaChunk(std::uint32_t g)
{
    return {"gAMA", be32(g)};
}

// Takes ints so that values above 127 can be written plainly; each must lie in 0 to 255, because
// the cast keeps just the low byte.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// Samples per pixel by PNG colour type. The default covers grey (0) and palette (3), where a pixel
// is one level or one index.
int channelsOf(int colourType)
{
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// A non-interlaced PNG of the given samples (one value a sample, row by row),
// with the extra chunks between IHDR and IDAT in the order given.
QByteArray makePng(int width, int height, int depth, int colourType, const std::vector<unsigned> &samples,
                   const std::vector<Chunk> &extra = {})
{
    // Counted in samples, not bytes. The samples vector must hold at least height times this many
    // values, as it is indexed without a check.
    const int perRow = width * channelsOf(colourType);
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append(char(0)); // filter: none
        if (depth == 16) {
            // PNG stores 16-bit samples high byte first, so 0x1234 becomes 12 34.
            for (int i = 0; i < perRow; ++i) {
                const unsigned v = samples[std::size_t(y * perRow + i)];
                raw.append(char(v >> 8)).append(char(v & 0xFF));
            }
        } else {
            // Samples below 8 bits are packed from the high bits down. Depths 1, 2, 4 and 8 all
            // divide 8, so a byte fills exactly and no sample straddles two. A sample must fit its
            // depth, or its upper bits would spill into its neighbour.
            unsigned acc = 0;
            int bits = 0;
            for (int i = 0; i < perRow; ++i) {
                acc = (acc << depth) | samples[std::size_t(y * perRow + i)];
                bits += depth;
                if (bits == 8) {
                    raw.append(char(acc));
                    acc = 0;
                    bits = 0;
                }
            }
            // Rows start on a byte boundary, so a part-filled byte is padded with zeros on the
            // right. Two 2-bit samples 0 and 1 leave acc = 1 with 4 bits used, and the byte
            // written is 0x10.
            if (bits > 0)
                raw.append(char(acc << (8 - bits)));
        }
    }
    // IDAT wants a bare zlib stream, so the four length bytes have to go or the decoder would take
    // them for the zlib header.
    const QByteArray zlib = qCompress(raw).mid(4); // qCompress prefixes the length
    QByteArray ihdr = be32(std::uint32_t(width)) + be32(std::uint32_t(height));
    // The last three zeros are the compression method, the filter method and no interlacing.
    ihdr.append(char(depth)).append(char(colourType)).append(char(0)).append(char(0)).append(char(0));
    QByteArray file = QByteArray::fromHex("89504E470D0A1A0A");
    file += chunkBytes({"IHDR", ihdr});
    for (const Chunk &chunk : extra)
        file += chunkBytes(chunk);
    file += chunkBytes({"IDAT", zlib});
    file += chunkBytes({"IEND", {}});
    return file;
}

// loadPngLogo takes a path, so the bytes go through a real file. An Error from the loader passes
// straight to the caller, which the size limit test relies on.
PngLogo loadBytes(const QByteArray &png)
{
    SandBox box;
    return loadPngLogo(box.write(QStringLiteral("logo.png"), png));
}

// A photo whose every channel differs from its neighbours, so a blend shows.
RgbImage patternPhoto(int width, int height)
{
    // The remainder keeps the sum within a byte. Pixel (0, 0) gets 11, 64, 117 and pixel (1, 0)
    // gets 48, 101, 154, so a swapped channel or a shift by one pixel changes the result.
    RgbImage photo(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                photo.at(x, y)[c] = std::uint8_t((x * 37 + y * 91 + c * 53 + 11) % 256);
    return photo;
}

// --- An independent reading of the rules, for checking whole files -----------

int oracleGamma(int level, std::uint32_t g)
{
    // Zero stands for no correction, and returning early also avoids dividing by it below.
    if (g == 0)
        return level;
    // With g = 100000 the exponent is 1 / 2.2, which lifts level 128 to 186. Levels 0 and 255 stay
    // put for every g, since 0 and 1 raised to a positive power are unchanged.
    const long double v = 255.0L * std::pow(level / 255.0L, 1.0L / (g / 100000.0L * 2.2L));
    // Rounds halves up while the table under test rounds them to even. The two can be compared for
    // equality because no entry falls exactly on a half.
    return int(std::floor(v + 0.5L));
}

// Alpha 0 gives exactly d and alpha 255 exactly s, because the added 127 is too small to reach the
// next multiple of 255. In between, s = 100, a = 85, d = 200 gives (8500 + 127 + 34000) / 255 =
// 167.
int oracleAlphaBlend(int s, int a, int d)
{
    return (s * a + 127 + d * (255 - a)) / 255;
}
// Palette entries blend with a divisor of 256 and a bias of 255, unlike the alpha channel rule.
// The bias keeps the ends exact: t = 255 gives 255 * (p + 1) / 256, which truncates to p, and t =
// 0 gives d in the same way.
int oraclePaletteBlend(int p, int t, int d)
{
    return (p * t + 255 + d * (255 - t)) / 256;
}

// What the chunks say, read without libpng.
struct Chunks {
    // The defaults describe a file without the optional chunks. A gama of 0 means no correction,
    // which is also what a gAMA chunk of the wrong length yields.
    int depth = 0;
    int colourType = 0;
    std::uint32_t gama = 0;
    QByteArray plte;
    QByteArray trns;
    bool hasTrns = false;
};

// Each byte is made unsigned before it is widened; a char of 0x80 or more could otherwise be
// sign-extended and fill the higher bytes with ones. The caller must make sure that four bytes
// exist from the given position.
std::uint32_t readBe32(const QByteArray &b, qsizetype at)
{
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

Chunks chunksOf(const QByteArray &file)
{
    Chunks out;
    bool sawGama = false;
    // Starts after the 8-byte signature and needs room for a length and a type before reading
    // them.
    for (qsizetype at = 8; at + 8 <= file.size();) {
        const qsizetype length = qsizetype(readBe32(file, at));
        const QByteArray type = file.mid(at + 4, 4);
        const QByteArray data = file.mid(at + 8, length);
        if (type == "IHDR") {
            out.depth = std::uint8_t(data[8]);
            out.colourType = std::uint8_t(data[9]);
        } else if (type == "gAMA" && !sawGama) {
            // Set before the length is checked, so the first gAMA counts even when it is malformed
            // and a later good one does not replace it.
            sawGama = true;
            out.gama = length == 4 ? readBe32(data, 0) : 0;
        } else if (type == "PLTE") {
            out.plte = data;
        } else if (type == "tRNS") {
            out.trns = data;
            out.hasTrns = true;
        } else if (type == "IDAT") {
            // The chunks collected here all stand before the image data in a valid file, so the
            // walk can stop.
            break;
        }
        // Steps over the length, type and CRC fields, 4 bytes each, as well as the data.
        at += 12 + length;
    }
    return out;
}

// Sample c of a pixel as Qt decoded it, at the file's own depth.
unsigned qtSample(const QImage &image, int x, int y, int c, int depth)
{
    // For an indexed image the result is the index itself and c is ignored. This test must come
    // before the others, which would return the colour from the table instead.
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono)
        return unsigned(image.pixelIndex(x, y));
    // QImage::pixel has 8 bits a channel, so the full 16-bit sample has to be fetched through
    // QRgba64.
    if (depth == 16) {
        const QRgba64 p = image.pixelColor(x, y).rgba64();
        const unsigned v[4] = {p.red(), p.green(), p.blue(), p.alpha()};
        return v[c];
    }
    const QRgb p = image.pixel(x, y);
    const unsigned v[4] = {unsigned(qRed(p)), unsigned(qGreen(p)), unsigned(qBlue(p)), unsigned(qAlpha(p))};
    return v[c];
}

// Qt expands a tRNS key to alpha 0 with libpng, which compares the raw
// samples at the file's own depth.
bool keyedByLibpng(const QImage &image, int x, int y, const Chunks &k)
{
    // The tRNS test matters because alpha 0 in a file with an alpha channel is no key. Comparing
    // alpha instead of colour also keeps 16-bit samples apart that share a high byte.
    return k.hasTrns && image.pixelColor(x, y).alpha() == 0;
}

// The photo after the PNG is drawn over it one to one, worked out pixel by
// pixel from Qt's samples and the chunks.
RgbImage expectedOneToOne(const QString &path, const RgbImage &photo)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const Chunks k = chunksOf(file.readAll());
    const QImage image = QImageReader(path, "png").read();
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    // Starts as a copy of the photo, so d below holds the photo's value until that pixel is
    // written, and a kept pixel needs no work.
    RgbImage out = photo;
    const auto g = [&](int level) { return oracleGamma(level, k.gama); };
    // A 16-bit sample is cut to its high byte, not rounded: 0x40FF gives 0x40.
    const auto high = [&](unsigned v) { return int(k.depth == 16 ? v >> 8 : v); };

    // A palette with exactly one tRNS value below 255, and that one 0, is keyed.
    int paletteKey = -1, below = 0;
    for (int i = 0; i < k.trns.size(); ++i)
        if (std::uint8_t(k.trns[i]) < 255) {
            ++below;
            paletteKey = i;
        }
    // The count is tested first, because with no value below 255 paletteKey is still -1 and must
    // not be used as an index. Values 255, 0, 255, 255 give key 1; 0, 0 fail on the count; 255, 1
    // fail on the value.
    if (below != 1 || std::uint8_t(k.trns[paletteKey]) != 0)
        paletteKey = -1;

    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            std::uint8_t *d = out.at(x, y);
            int s[3] = {0, 0, 0};
            bool keep = false; // the photo shows through
            switch (k.colourType) {
            case 0: {
                // Qt shows samples below 8 bits through its grey colour table (k * 255 / (2^b - 1)).
                const bool indexed = image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono;
                const int level =
                    indexed ? qRed(image.color(image.pixelIndex(x, y))) : high(qtSample(image, x, y, 0, k.depth));
                s[0] = s[1] = s[2] = g(level);
                keep = keyedByLibpng(image, x, y, k);
                break;
            }
            case 2:
                for (int c = 0; c < 3; ++c)
                    s[c] = g(high(qtSample(image, x, y, c, k.depth)));
                keep = keyedByLibpng(image, x, y, k);
                break;
            case 3: {
                const int index = int(qtSample(image, x, y, 0, k.depth));
                const int p[3] = {std::uint8_t(k.plte[3 * index]), std::uint8_t(k.plte[3 * index + 1]),
                                  std::uint8_t(k.plte[3 * index + 2])};
                // With a key, transparency goes by index, not colour: another entry with the same
                // colour stays opaque, and nothing is blended.
                if (paletteKey >= 0) {
                    for (int c = 0; c < 3; ++c)
                        s[c] = g(p[c]);
                    keep = index == paletteKey;
                    break;
                }
                // tRNS may be shorter than the palette, and entries past its end are opaque.
                const int t = index < k.trns.size() ? std::uint8_t(k.trns[index]) : 255;
                for (int c = 0; c < 3; ++c)
                    d[c] = std::uint8_t(k.hasTrns ? oraclePaletteBlend(g(p[c]), t, d[c]) : g(p[c]));
                // The pixel is already written. Going on to the shared step below would overwrite
                // it with s, which is still zero for this colour type; the alpha types leave the
                // same way.
                continue;
            }
            case 4:
            case 6: {
                // Qt returns grey as equal red, green and blue, so alpha is sample 3 for colour
                // type 4 as well, although the file holds just two samples a pixel.
                const int a = high(qtSample(image, x, y, 3, k.depth));
                for (int c = 0; c < 3; ++c) {
                    const int raw = high(qtSample(image, x, y, c, k.depth));
                    const int colour = k.colourType == 4 ? raw : g(raw); // grey+alpha: no gamma
                    d[c] = std::uint8_t(oracleAlphaBlend(colour, a, d[c]));
                }
                continue;
            }
            }
            if (!keep)
                for (int c = 0; c < 3; ++c)
                    d[c] = std::uint8_t(s[c]);
        }
    return out;
}

// The first pixel where two pictures differ, as text; empty when they agree.
std::string firstDifference(const RgbImage &got, const RgbImage &want)
{
    // Checked before the loops, since at() on the smaller picture would otherwise be asked for
    // pixels outside it.
    if (got.width != want.width || got.height != want.height)
        return "sizes differ";
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (got.at(x, y)[c] != want.at(x, y)[c])
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                           ": got " + std::to_string(got.at(x, y)[c]) + ", want " + std::to_string(want.at(x, y)[c]);
    return {};
}

// The target has the logo's own size and starts at the corner, so each logo pixel lands on one
// photo pixel. The photo must be at least as large as the logo for a comparison to cover it all.
RgbImage drawnOneToOne(const PngLogo &logo, const RgbImage &photo)
{
    RgbImage out = photo;
    stretchLogo(logo.pixels, out, 0, 0, logo.pixels.width, logo.pixels.height);
    return out;
}

// Returns bare file names in name order, without the directory; a missing directory gives an empty
// list, which is why the callers check the count.
QStringList pngSuite(const QString &pattern)
{
    return QDir(corpus(QStringLiteral("png-suite"))).entryList({pattern}, QDir::Files, QDir::Name);
}

} // namespace

// --- gamma ---------------------------------------------------------------------

TEST(GammaTable, IdentityWithoutAChunkOrWithZero)
{
    const GammaTable table = gammaTable(0);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(table[std::size_t(i)], i);
}

TEST(GammaTable, KnownEntries)
{
    // Worked out to 50 digits elsewhere: 255 * (i/255)^(1/(g/100000*2.2)).
    struct Case {
        std::uint32_t g;
        int i;
        int entry;
    };
    // With 45455 the product with 2.2 is almost exactly 1, so 128 stays 128. A smaller value
    // darkens the middle levels and a larger one lightens them, while 0 and 255 do not move.
    const Case cases[] = {
        {100000, 1, 21},                        // 20.54: gamma 1.0 in the file is NOT the identity
        {100000, 64, 136},                      // 136.03
        {100000, 128, 186}, {100000, 254, 255}, // 254.54
        {45455, 128, 128},  {35000, 128, 104},  {250000, 128, 225},
        {45000, 100, 99},   {100000, 0, 0},     {100000, 255, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "g=" << c.g << " i=" << c.i);
        EXPECT_EQ(gammaTable(c.g)[std::size_t(c.i)], c.entry);
    }
}

TEST(GammaTable, MatchesAnExtendedPrecisionOracle)
{
    // Runs from the smallest nonzero value a gAMA chunk can hold to the largest 32-bit one, so
    // very large and very small exponents are covered too.
    for (const std::uint32_t g : {1u, 16u, 35000u, 45000u, 45455u, 100000u, 250000u, 625000000u, 4294967295u}) {
        SCOPED_TRACE(testing::Message() << "g=" << g);
        const GammaTable table = gammaTable(g);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(table[std::size_t(i)], oracleGamma(i, g)) << "entry " << i;
    }
}

TEST(GammaTable, RoundsHalvesToEven)
{
    // No gAMA value puts an entry exactly on a half, so the rounding the table
    // uses is pinned down on its own.
    const std::pair<double, int> cases[] = {{0.5, 0},     {1.5, 2},    {2.5, 2},    {3.5, 4},    {253.5, 254},
                                            {254.5, 254}, {2.4999, 2}, {2.5001, 3}, {20.54, 21}, {0.0, 0}};
    // Both 0.5 and 1.5 are needed: rounding halves up would turn 0.5 into 1, and rounding them
    // down would turn 1.5 into 1.
    for (const auto &[value, rounded] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(roundHalfEven(value), rounded);
    }
}

// --- mapping and blending --------------------------------------------------------

// --- hand-made files: every transparency rule, pixel by pixel -------------------

TEST(PngLogoRules, RgbAlphaIsGammaCorrectedAndBlended)
{
    // 2x2 RGBA, gAMA 1.0: colours through the table, alpha straight.
    const std::vector<unsigned> samples = {64, 128, 200, 0,  10,  20,  30,  255, //
                                           1,  254, 100, 85, 128, 128, 128, 170};
    const PngLogo logo = loadBytes(makePng(2, 2, 8, 6, samples, {gamaChunk(100000)}));
    EXPECT_EQ(logo.transparency, PngTransparency::Partial);
    const RgbImage photo = patternPhoto(2, 2);
    const RgbImage drawn = drawnOneToOne(logo, photo);
    const GammaTable g = gammaTable(100000);
    for (int i = 0; i < 4; ++i) {
        const int x = i % 2, y = i / 2;
        const unsigned *p = &samples[std::size_t(i) * 4];
        // Gamma comes first and the blend works on the corrected colour. The last pixel has 128 at
        // alpha 170 over a photo value of 139: 128 becomes 186, then (186 * 170 + 127 + 139 * 85)
        // / 255 = 170.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(drawn.at(x, y)[c], oracleAlphaBlend(g[p[c]], int(p[3]), photo.at(x, y)[c])) << i << "/" << c;
    }
    EXPECT_EQ(drawn.at(0, 0)[0], photo.at(0, 0)[0]); // alpha 0 leaves the photo
    EXPECT_EQ(drawn.at(1, 0)[0], g[10]);             // alpha 255 replaces it
}

TEST(PngLogoRules, GreyAlphaSixteenBitUsesTheRawHighByte)
{
    const std::vector<unsigned> samples = {0x40FF, 0xFFFF, 0x8001, 0x8000, 0x0102, 0x00FF, 0xC3C3, 0x0000};
    const PngLogo logo = loadBytes(makePng(2, 2, 16, 4, samples, {gamaChunk(35000)}));
    EXPECT_EQ(logo.transparency, PngTransparency::Partial);
    const RgbImage photo = patternPhoto(2, 2);
    const RgbImage drawn = drawnOneToOne(logo, photo);
    for (int i = 0; i < 4; ++i) {
        const int x = i % 2, y = i / 2;
        // Truncation is what counts here: alpha 0x00FF would round to 1 but has high byte 0, so
        // the third pixel must leave the photo as it is.
        const int grey = int(samples[std::size_t(i) * 2] >> 8), alpha = int(samples[std::size_t(i) * 2 + 1] >> 8);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(drawn.at(x, y)[c], oracleAlphaBlend(grey, alpha, photo.at(x, y)[c])) << i << "/" << c;
    }
    // The table for 35000 would turn 0x40, which is 64, into 42.
    EXPECT_EQ(drawn.at(0, 0)[1], 0x40); // copied, not gamma-corrected
}

TEST(PngLogoRules, PalettePartialBlendsByTrnsAndEntriesBeyondItAreOpaque)
{
    const QByteArray plte = bytesOf({255, 0, 0, 0, 255, 0, 0, 0, 255, 90, 180, 30});
    const QByteArray trns = bytesOf({0, 85, 170}); // the fourth entry has none: 255
    const std::vector<unsigned> samples = {0, 1, 2, 3};
    // PNG puts gAMA before PLTE and tRNS after it, and makePng keeps the order given. At 2 bits a
    // sample each row fills half a byte, so this covers the padding as well.
    const PngLogo logo = loadBytes(makePng(2, 2, 2, 3, samples, {gamaChunk(250000), {"PLTE", plte}, {"tRNS", trns}}));
    EXPECT_EQ(logo.transparency, PngTransparency::Partial);
    const RgbImage photo = patternPhoto(2, 2);
    const RgbImage drawn = drawnOneToOne(logo, photo);
    const GammaTable g = gammaTable(250000);
    for (int i = 0; i < 4; ++i) {
        const int t = i < 3 ? std::uint8_t(trns[i]) : 255;
        // The second entry is green 255 with t = 85, over a photo value of 101: (255 * 85 + 255 +
        // 101 * 170) / 256 = 152.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(drawn.at(i % 2, i / 2)[c],
                      oraclePaletteBlend(g[std::uint8_t(plte[3 * i + c])], t, photo.at(i % 2, i / 2)[c]))
                << i << "/" << c;
    }
    EXPECT_EQ(drawn.at(0, 0)[2], photo.at(0, 0)[2]);
    EXPECT_EQ(drawn.at(1, 1)[1], g[180]);
}

TEST(PngLogoRules, SixteenBitGreyKeyMatchesOnlyTheExactSample)
{
    // Three samples share the high byte 0x12; only the one equal to the key is clear.
    const std::vector<unsigned> samples = {0x1234, 0x1235, 0x12FF, 0xFFFF};
    // The key for grey is one 16-bit number, high byte first, so these two bytes mean 0x1234.
    const PngLogo logo = loadBytes(makePng(4, 1, 16, 0, samples, {gamaChunk(100000), {"tRNS", bytesOf({0x12, 0x34})}}));
    EXPECT_EQ(logo.transparency, PngTransparency::Key);
    const RgbImage photo = patternPhoto(4, 1);
    const RgbImage drawn = drawnOneToOne(logo, photo);
    const GammaTable g = gammaTable(100000);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(drawn.at(0, 0)[c], photo.at(0, 0)[c]);
        // Opaque 16-bit samples are drawn by their high byte, so 0x1235 and 0x12FF come out alike
        // even though the key test told them apart from 0x1234.
        EXPECT_EQ(drawn.at(1, 0)[c], g[0x12]);
        EXPECT_EQ(drawn.at(2, 0)[c], g[0x12]);
        EXPECT_EQ(drawn.at(3, 0)[c], 255);
    }
}

TEST(PngLogoRules, LowDepthGreyIsScaledThenCorrectedAndKeyedOnTheRawSample)
{
    // 4-bit grey: k -> mulDiv(k, 255, 15) = 17k, through gAMA 45000; key 5.
    std::vector<unsigned> samples;
    for (unsigned k = 0; k < 16; ++k)
        samples.push_back(k);
    // The key in tRNS takes two bytes even at 4 bits a sample, and it is compared with the raw 5,
    // not with the scaled 85.
    const PngLogo logo = loadBytes(makePng(16, 1, 4, 0, samples, {gamaChunk(45000), {"tRNS", bytesOf({0, 5})}}));
    EXPECT_EQ(logo.transparency, PngTransparency::Key);
    const RgbImage photo = patternPhoto(16, 1);
    const RgbImage drawn = drawnOneToOne(logo, photo);
    const GammaTable g = gammaTable(45000);
    for (int k = 0; k < 16; ++k) {
        // Sample 8 scales to 136 and the table then gives 135, so leaving out the correction would
        // show.
        const int want = k == 5 ? photo.at(k, 0)[1] : g[std::size_t(17 * k)];
        EXPECT_EQ(drawn.at(k, 0)[1], want) << "k=" << k;
    }
}

TEST(PngLogoRules, RgbKeyAndOpaqueRgb)
{
    const std::vector<unsigned> samples = {10, 20, 30, 10, 20, 31, 200, 100, 0};
    const QByteArray key = bytesOf({0, 10, 0, 20, 0, 30});
    const RgbImage photo = patternPhoto(3, 1);
    // The second pixel differs from the key by one in blue alone and must stay opaque. Without
    // gAMA the samples are drawn unchanged, so they serve as the expected values directly.
    const RgbImage keyed = drawnOneToOne(loadBytes(makePng(3, 1, 8, 2, samples, {{"tRNS", key}})), photo);
    const RgbImage opaque = drawnOneToOne(loadBytes(makePng(3, 1, 8, 2, samples)), photo);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(keyed.at(0, 0)[c], photo.at(0, 0)[c]);
        EXPECT_EQ(opaque.at(0, 0)[c], samples[std::size_t(c)]);
        for (int x = 1; x < 3; ++x) {
            EXPECT_EQ(keyed.at(x, 0)[c], samples[std::size_t(3 * x + c)]);
            EXPECT_EQ(opaque.at(x, 0)[c], samples[std::size_t(3 * x + c)]);
        }
    }
}

TEST(PngLogoRules, PaletteKeyClearsTheKeyEntryOnly)
{
    // Entry 1 is the key (its tRNS is 0, all others 255); entry 3 has the same
    // colour but is opaque by its tRNS value, so it stays.
    const QByteArray plte = bytesOf({255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0});
    const PngLogo logo = loadBytes(
        makePng(4, 1, 8, 3, {0, 1, 2, 3}, {gamaChunk(100000), {"PLTE", plte}, {"tRNS", bytesOf({255, 0, 255, 255})}}));
    EXPECT_EQ(logo.transparency, PngTransparency::Key);
    const RgbImage photo = patternPhoto(4, 1);
    const RgbImage drawn = drawnOneToOne(logo, photo);
    const GammaTable g = gammaTable(100000);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(drawn.at(0, 0)[c], g[std::uint8_t(plte[c])]);
        EXPECT_EQ(drawn.at(1, 0)[c], photo.at(1, 0)[c]);
        EXPECT_EQ(drawn.at(2, 0)[c], g[std::uint8_t(plte[6 + c])]);
        EXPECT_EQ(drawn.at(3, 0)[c], g[std::uint8_t(plte[9 + c])]);
    }
}

TEST(PngLogoRules, PaletteTransparencyCases)
{
    const QByteArray plte = bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        const char *name;
        std::vector<Chunk> chunks;
        PngTransparency want;
    };
    // Key needs exactly one value below 255, and that value must be 0. A tRNS chunk that fails
    // this gives Partial even when all its values are 255; None is left for a palette without the
    // chunk.
    const Case cases[] = {
        {"no tRNS", {{"PLTE", plte}}, PngTransparency::None},
        {"one entry 0", {{"PLTE", plte}, {"tRNS", bytesOf({255, 255, 0})}}, PngTransparency::Key},
        {"one entry 1", {{"PLTE", plte}, {"tRNS", bytesOf({255, 1})}}, PngTransparency::Partial},
        {"two entries 0", {{"PLTE", plte}, {"tRNS", bytesOf({0, 0})}}, PngTransparency::Partial},
        {"none below 255", {{"PLTE", plte}, {"tRNS", bytesOf({255, 255})}}, PngTransparency::Partial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadBytes(makePng(3, 1, 8, 3, {0, 1, 2}, c.chunks)).transparency, c.want);
    }
}

TEST(PngLogoRules, GammaFollowsTheGamaChunkAlone)
{
    // An sRGB chunk without gAMA, a zero gAMA and a malformed one all leave colours as they are.
    const std::vector<unsigned> samples = {128, 64, 32};
    struct Case {
        const char *name;
        std::vector<Chunk> chunks;
        int red;
    };
    const Case cases[] = {
        {"no chunk", {}, 128},
        {"sRGB only", {{"sRGB", bytesOf({0})}}, 128},
        {"gAMA 0", {gamaChunk(0)}, 128},
        {"gAMA of 3 bytes", {{"gAMA", bytesOf({0, 0x86, 0xA0})}}, 128},
        {"gAMA 100000", {gamaChunk(100000)}, 186},
        {"gAMA 35000", {gamaChunk(35000)}, 104},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PngLogo logo = loadBytes(makePng(1, 1, 8, 2, samples, c.chunks));
        // Read from the loaded pixels without drawing, which shows that the correction is already
        // done when loadPngLogo returns.
        EXPECT_EQ(logo.pixels.at(0, 0)[0], c.red);
    }
}

TEST(PngLogoRules, StretchedDrawsUseTheSameMappingForEveryRule)
{
    // Column i of a 100 x 1 logo holds the level i; drawn 10 wide, column u shows level trunc(u / 0.1).
    std::vector<unsigned> rgbSamples, rgbaSamples;
    for (unsigned i = 0; i < 100; ++i) {
        rgbSamples.insert(rgbSamples.end(), {i, i, i});
        rgbaSamples.insert(rgbaSamples.end(), {i, i, i, 255});
    }
    const PngLogo opaque = loadBytes(makePng(100, 1, 8, 2, rgbSamples));
    const PngLogo partial = loadBytes(makePng(100, 1, 8, 6, rgbaSamples));
    // Alpha 255 blends to exactly the logo's own level, so both logos must give the same columns.
    for (const PngLogo *logo : {&opaque, &partial}) {
        // The black photo is one pixel larger than the drawn area on each side, so a column or row
        // too many would show in the border.
        RgbImage photo(12, 3, 0);
        stretchLogo(logo->pixels, photo, 1, 1, 10, 1);
        for (int u = 0; u < 10; ++u)
            EXPECT_EQ(photo.at(1 + u, 1)[0], logoSourceIndex(u, 10, 100)) << "u=" << u;
        // This is u = 3. Whole-number arithmetic would give 3 * 100 / 10 = 30, but 0.1 held in
        // binary is slightly more than a tenth and the mapping must give 29, so it cannot be
        // rewritten in integers without changing the picture.
        EXPECT_EQ(photo.at(4, 1)[0], 29);
        EXPECT_EQ(photo.at(0, 1)[0], 0);
        EXPECT_EQ(photo.at(11, 1)[0], 0);
        EXPECT_EQ(photo.at(5, 0)[0], 0);
    }
}

TEST(PngLogoLimits, RefusesOversizedLogosBeforeDecoding)
{
    // A header alone is enough: the size is refused before any image data is read.
    const auto headerOnly = [](std::uint32_t w, std::uint32_t h) {
        QByteArray ihdr = be32(w) + be32(h);
        ihdr.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
        return QByteArray::fromHex("89504E470D0A1A0A") + chunkBytes({"IHDR", ihdr}) + chunkBytes({"IDAT", {}}) +
               chunkBytes({"IEND", {}});
    };
    // The first two exceed the longest side by one. The other two have sides no longer than 16384,
    // which is accepted as a width below, so they are refused for their area; 8001 x 8000 is
    // 64008000 pixels.
    for (const auto &[w, h] : {std::pair{16385u, 1u}, {1u, 16385u}, {8001u, 8000u}, {16384u, 16384u}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        try {
            loadBytes(headerOnly(w, h));
            // Reached when nothing was thrown. The empty IDAT would make decoding fail too, so the
            // handler checks that the message speaks of the size and does not accept just any
            // Error.
            ADD_FAILURE() << "loaded";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("размер"))) << error.what();
        }
    }
    // The longest accepted side, so the limit is pinned from both directions.
    const PngLogo wide = loadBytes(makePng(16384, 1, 8, 0, std::vector<unsigned>(16384, 7)));
    EXPECT_EQ(wide.pixels.width, 16384);
}

// --- the public suite -------------------------------------------------------------

TEST(PngSuite, EveryFileLoadsOrThrowsAndCorruptOnesThrow)
{
    const QStringList files = pngSuite(QStringLiteral("*.png"));
    // A fixed count keeps the test from passing on an empty or incomplete corpus directory.
    ASSERT_EQ(files.size(), 175);
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = corpus(QStringLiteral("png-suite/") + name);
        // The suite marks its corrupt files with a leading x. They must end in an Error, not in a
        // partly decoded logo.
        if (name.startsWith(QLatin1Char('x'))) {
            EXPECT_THROW(loadPngLogo(path), Error);
            continue;
        }
        const PngLogo logo = loadPngLogo(path);
        const QSize size = QImageReader(path).size();
        EXPECT_EQ(logo.pixels.width, size.width());
        EXPECT_EQ(logo.pixels.height, size.height());
    }
}

TEST(PngSuite, EveryValidFileDrawsAsTheRulesSay)
{
    // Qt 6.4 misplaces the samples of 16-bit RGB with a tRNS key (tbbn2c16,
    // tbgn2c16), so it cannot be the oracle there; NamedPixels covers them.
    QStringList paths;
    for (const QString &name : pngSuite(QStringLiteral("[^x]*.png")))
        if (!name.startsWith(QLatin1String("tb")) || !name.endsWith(QLatin1String("2c16.png")))
            paths << corpus(QStringLiteral("png-suite/") + name);
    for (const QString &name : QDir(corpus(QStringLiteral("logos"))).entryList({QStringLiteral("*.png")}))
        paths << corpus(QStringLiteral("logos/") + name);
    ASSERT_EQ(paths.size(), 159 + 8);
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const PngLogo logo = loadPngLogo(path);
        const RgbImage photo = patternPhoto(logo.pixels.width, logo.pixels.height);
        // The text is compared instead of a bool, so a failure names the first wrong pixel and
        // both its values.
        EXPECT_EQ(firstDifference(drawnOneToOne(logo, photo), expectedOneToOne(path, photo)), "");
    }
}

// For grey and RGB files a tRNS chunk decides between Key and None, files with an alpha channel
// are Partial, and palette files go by their tRNS values.
TEST(PngSuite, TransparencyRuleOfNamedFiles)
{
    const std::pair<const char *, PngTransparency> cases[] = {
        {"png-suite/tm3n3p02.png", PngTransparency::Partial},
        {"png-suite/tbbn3p08.png", PngTransparency::Key},
        {"png-suite/tp1n3p08.png", PngTransparency::Key},
        {"png-suite/tbbn0g04.png", PngTransparency::Key},
        {"png-suite/tbwn0g16.png", PngTransparency::Key},
        {"png-suite/tbrn2c08.png", PngTransparency::Key},
        {"png-suite/tbbn2c16.png", PngTransparency::Key},
        {"png-suite/basn4a08.png", PngTransparency::Partial},
        {"png-suite/basn6a16.png", PngTransparency::Partial},
        {"png-suite/basn3p08.png", PngTransparency::None},
        {"png-suite/basn0g16.png", PngTransparency::None},
        {"png-suite/g03n2c08.png", PngTransparency::None},
        {"logos/graphicsmagick-gm-125x80t.png", PngTransparency::Key},
        {"logos/tango-24-start-here-palette-trns-gama.png", PngTransparency::Partial},
    };
    for (const auto &[file, rule] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(loadPngLogo(corpus(QString::fromLatin1(file))).transparency, rule);
    }
}

TEST(PngSuite, InterlacedFilesDecodeLikeTheirPlainTwins)
{
    const QStringList interlaced = pngSuite(QStringLiteral("basi*.png"));
    ASSERT_EQ(interlaced.size(), 15);
    for (const QString &name : interlaced) {
        SCOPED_TRACE(name.toStdString());
        QString plainName = name;
        // The fourth letter tells interlaced from plain, so basi4a08.png is paired with
        // basn4a08.png.
        plainName[3] = QLatin1Char('n');
        const PngLogo a = loadPngLogo(corpus(QStringLiteral("png-suite/") + name));
        const PngLogo b = loadPngLogo(corpus(QStringLiteral("png-suite/") + plainName));
        EXPECT_EQ(a.transparency, b.transparency);
        EXPECT_TRUE(a.pixels.rgba == b.pixels.rgba);
    }
}

TEST(PngSuite, NamedPixels)
{
    // Pixels read off the files by hand and worked out with the formulas, so a
    // fault shared with the oracle above still shows. Gamma entries to 50 digits:
    // g=100000: 32 -> 99.27, 81 -> 151.41, 85 -> 154.76, 51 -> 122.69, 139 -> 193.53,
    // 153 -> 202.16, 158 -> 205.14, 247 -> 251.33; g=35000: 239 -> 234.42, 218 -> 208.03.
    struct Case {
        const char *file;
        int x, y;
        std::uint8_t photo; // grey level of the photo under it
        int r, g, b;
    };
    // Several pixels appear over both 0 and 255, which exposes the blend weights: blue with t = 85
    // gives 85 in the blue channel over black, and over white its red is (0 + 255 + 255 * 170) /
    // 256 = 170.
    const Case cases[] = {
        // palette (0, 0, 255) x4 with tRNS 0, 85, 170 and none; no gAMA
        {"tm3n3p02", 0, 0, 0, 0, 0, 0},
        {"tm3n3p02", 0, 0, 255, 255, 255, 255},
        {"tm3n3p02", 16, 0, 0, 0, 0, 85},
        {"tm3n3p02", 16, 0, 255, 170, 170, 255},
        {"tm3n3p02", 0, 16, 0, 0, 0, 170},
        {"tm3n3p02", 0, 16, 255, 85, 85, 255},
        {"tm3n3p02", 16, 16, 77, 0, 0, 255},
        // grey+alpha, raw grey (gAMA 1.0 ignored): grey 0, alpha 24 over 200: (127 + 200 * 231) div 255;
        // grey 172, alpha 131 over 200: (172 * 131 + 127 + 200 * 124) div 255
        {"basn4a08", 3, 31, 200, 181, 181, 181},
        {"basn4a08", 0, 0, 200, 200, 200, 200},
        {"basn4a08", 16, 10, 200, 186, 186, 186},
        // RGBA (0, 32, 255, 255) with gAMA 1.0
        {"basn6a08", 31, 31, 9, 0, 99, 255},
        // RGB with gAMA 0.35
        {"g03n2c08", 5, 5, 9, 234, 0, 0},
        {"g03n2c08", 10, 20, 9, 208, 208, 255},
        // 16-bit RGB (0xF7BD, 0xFFFF, 0): high bytes through gAMA 1.0
        {"basn2c16", 1, 0, 9, 251, 255, 0},
        // RGB key (255, 255, 255)
        {"tbrn2c08", 0, 0, 42, 42, 42, 42},
        {"tbrn2c08", 10, 20, 42, 0, 194, 0},
        // 16-bit RGB key (0xFFFF x3); 40606 x3 drawn by its high byte 158
        {"tbbn2c16", 0, 0, 42, 42, 42, 42},
        {"tbbn2c16", 16, 16, 42, 205, 205, 205},
        // 16-bit grey key 0xFFFF; 40606 and 20955 drawn by their high bytes 158 and 81
        {"tbwn0g16", 0, 0, 42, 42, 42, 42},
        {"tbwn0g16", 16, 16, 42, 205, 205, 205},
        {"tbwn0g16", 10, 20, 42, 151, 151, 151},
        // 4-bit grey key 15; 9, 5, 3 scaled by 17 to 153, 85, 51
        {"tbbn0g04", 0, 0, 42, 42, 42, 42},
        {"tbbn0g04", 16, 16, 42, 202, 202, 202},
        {"tbbn0g04", 10, 20, 42, 155, 155, 155},
        {"tbbn0g04", 12, 5, 42, 123, 123, 123},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " (" << c.x << ", " << c.y << ") over " << int(c.photo));
        const PngLogo logo = loadPngLogo(corpus(QStringLiteral("png-suite/%1.png").arg(QLatin1String(c.file))));
        // A flat photo makes the background the same at each position, so an expected value
        // depends on the logo pixel alone.
        RgbImage photo(logo.pixels.width, logo.pixels.height, c.photo);
        stretchLogo(logo.pixels, photo, 0, 0, logo.pixels.width, logo.pixels.height);
        const std::uint8_t *p = photo.at(c.x, c.y);
        EXPECT_EQ(p[0], c.r);
        EXPECT_EQ(p[1], c.g);
        EXPECT_EQ(p[2], c.b);
    }
}

TEST(PngSuite, RealPaletteKeyLogoKeepsItsOpaqueWhite)
{
    // Entry 63 (white) is the key; entry 29 is white too, opaque, and forms a
    // highlight inside the logo that must not turn into a hole.
    const PngLogo logo = loadPngLogo(corpus(QStringLiteral("logos/graphicsmagick-gm-125x80t.png")));
    // Grey 42 differs from both whites, so a key entry that was drawn and an opaque entry that was
    // cleared would each show.
    RgbImage photo(logo.pixels.width, logo.pixels.height, 42);
    stretchLogo(logo.pixels, photo, 0, 0, logo.pixels.width, logo.pixels.height);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(photo.at(0, 0)[c], 42);    // entry 63
        EXPECT_EQ(photo.at(63, 27)[c], 255); // entry 29
    }
}
