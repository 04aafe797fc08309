#include "pipeline/pnglogo.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/inputfile.h"
#include "pictures/muldiv.h"
#include "pictures/pngformat.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <png.h>

namespace vindrel {

namespace {

[[noreturn]] void failDamaged(const char *why)
{
    const QString words = QString::fromUtf8(why);
    throw Error(QStringLiteral("Файл логотипа повреждён: %1").arg(words), ErrorReason::Damaged, words);
}

// The PNG file as libpng reads it: from memory, so a path in any script
// opens the same way and a short file ends in a libpng error.
struct PngSource {
    const png_byte *data;
    std::size_t size;
    std::size_t offset;
};

struct PngErrorText {
    char text[256];
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (length > source->size - source->offset)
        png_error(png, "unexpected end of file");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

void onPngError(png_structp png, png_const_charp message)
{
    auto *error = static_cast<PngErrorText *>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings name quirks libpng has already worked around; nobody reads them.
void onPngWarning(png_structp, png_const_charp) { }

// The libpng structures of one decode, released however the decode ends.
class PngReadStructs {
public:
    explicit PngReadStructs(PngErrorText *error)
    {
        mPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, onPngError, onPngWarning);
        if (mPng)
            mInfo = png_create_info_struct(mPng);
    }
    ~PngReadStructs() { png_destroy_read_struct(&mPng, &mInfo, nullptr); }
    PngReadStructs(const PngReadStructs &) = delete;
    PngReadStructs &operator=(const PngReadStructs &) = delete;

    bool isValid() const { return mPng && mInfo; }
    png_structp png() const { return mPng; }
    png_infop info() const { return mInfo; }

private:
    png_structp mPng = nullptr;
    png_infop mInfo = nullptr;
};

// setjmp lives only in the next two functions: libpng's longjmp crosses
// nothing but libpng's own frames and our read callback, and no local here
// has a destructor.
bool readPngInfo(png_structp png, png_infop info, PngSource *source)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, source, readFromMemory);
    // Keep gAMA as raw bytes: libpng would check it against sRGB or iCCP and
    // even invent one from sRGB, while the gamma table follows the chunk alone.
    static const png_byte gamaName[] = "gAMA";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, gamaName, 1);
    // Text, profiles and the like never change how a logo draws: skipped
    // unread, none of them is decompressed or given memory.
    static const png_byte unused[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0tIME\0pHYs\0hIST\0sCAL\0pCAL\0oFFs\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof unused / 5));
    png_read_info(png, info);
    return true;
}

bool readPngRows(png_structp png, png_infop info, png_bytepp rows, std::size_t rowBytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_packing(png); // below 8 bits: one byte a sample, the value unchanged
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes)
        png_error(png, "unexpected row size");
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// The PNG's own samples, untouched but for unpacking to bytes (16-bit
// samples stay big-endian pairs), with the chunks that decide how it draws.
struct RawPng {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int channels = 0;
    std::size_t rowBytes = 0;
    // Not zero-filled: a file that claims a large picture and then fails
    // early only costs the pages its rows really reached.
    std::unique_ptr<png_byte[]> samples;
    png_color palette[256] = {};
    int paletteSize = 0;
    bool hasTrns = false;
    png_byte trnsAlpha[256] = {};
    int trnsCount = 0;
    png_color_16 trnsKey = {};
    std::uint32_t gama = 0;

    unsigned sample(int x, int y, int channel) const
    {
        const png_byte *row = samples.get() + std::size_t(y) * rowBytes;
        const std::size_t index = std::size_t(x) * channels + channel;
        if (bitDepth == 16)
            return unsigned(row[index * 2]) << 8 | row[index * 2 + 1];
        return row[index];
    }
};

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// The gAMA value, or 0 when the chunk is missing or malformed.
std::uint32_t gamaOf(png_structp png, png_infop info)
{
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(chunks[i].name, "gAMA", 4) != 0)
            continue;
        if (chunks[i].size != 4)
            return 0;
        const png_byte *d = chunks[i].data;
        return std::uint32_t(d[0]) << 24 | std::uint32_t(d[1]) << 16 | std::uint32_t(d[2]) << 8 | d[3];
    }
    return 0;
}

void describe(png_structp png, png_infop info, RawPng &raw)
{
    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &raw.bitDepth, &raw.colourType, &interlace, nullptr, nullptr);
    checkLogoSize(width, height);
    raw.width = int(width);
    raw.height = int(height);
    raw.channels = channelsOf(raw.colourType);
    raw.rowBytes = std::size_t(raw.width) * raw.channels * (raw.bitDepth == 16 ? 2 : 1);

    png_colorp palette = nullptr;
    if (png_get_PLTE(png, info, &palette, &raw.paletteSize) != 0)
        std::copy_n(palette, std::min(raw.paletteSize, 256), raw.palette);

    png_bytep trnsAlpha = nullptr;
    png_color_16p trnsKey = nullptr;
    if (png_get_tRNS(png, info, &trnsAlpha, &raw.trnsCount, &trnsKey) != 0) {
        raw.hasTrns = true;
        if (raw.colourType == PNG_COLOR_TYPE_PALETTE && trnsAlpha)
            std::copy_n(trnsAlpha, std::clamp(raw.trnsCount, 0, 256), raw.trnsAlpha);
        else if (trnsKey)
            raw.trnsKey = *trnsKey;
    }
    raw.gama = gamaOf(png, info);
}

// Deflate expands a byte into at most 1032 (one 258-byte match per two bits),
// so a file smaller than its packed pixels over 1032 cannot hold them: a
// decompression bomb or a cut file, refused before any memory is taken.
bool canHoldPixels(std::size_t fileSize, const RawPng &raw)
{
    constexpr std::uint64_t maxDeflateRatio = 1032;
    const std::uint64_t packedBits = std::uint64_t(raw.width) * std::uint64_t(raw.height) *
                                     std::uint64_t(raw.channels) * std::uint64_t(raw.bitDepth);
    return std::uint64_t(fileSize) * maxDeflateRatio * 8 >= packedBits;
}

RawPng decodePng(const QByteArray &bytes)
{
    PngErrorText error = {};
    PngReadStructs structs(&error);
    if (!structs.isValid())
        failDamaged("libpng could not start");
    const auto readHeader = [&bytes](std::int64_t offset, unsigned char *header) {
        std::memcpy(header, bytes.constData() + offset, 8);
        return true;
    };
    if (bytes.startsWith("\x89PNG") && !pngChunksFitFile(bytes.size(), readHeader))
        failDamaged("a chunk runs past the end of the file");
    PngSource source = {reinterpret_cast<const png_byte *>(bytes.constData()), std::size_t(bytes.size()), 0};
    if (!readPngInfo(structs.png(), structs.info(), &source))
        failDamaged(error.text);

    RawPng raw;
    describe(structs.png(), structs.info(), raw);
    if (!canHoldPixels(std::size_t(bytes.size()), raw))
        failDamaged("the file is too short for the picture it claims");
    raw.samples = std::make_unique_for_overwrite<png_byte[]>(raw.rowBytes * std::size_t(raw.height));
    std::vector<png_bytep> rows(std::size_t(raw.height));
    for (int y = 0; y < raw.height; ++y)
        rows[std::size_t(y)] = raw.samples.get() + std::size_t(y) * raw.rowBytes;
    if (!readPngRows(structs.png(), structs.info(), rows.data(), raw.rowBytes))
        failDamaged(error.text);
    return raw;
}

// A colour sample as the 8 bits that are drawn: 16-bit samples by their high byte.
std::uint8_t byteOf(unsigned sample, int bitDepth)
{
    return std::uint8_t(bitDepth == 16 ? sample >> 8 : sample);
}

// A grey sample k of depth b as a level 0..255: mulDiv(k, 255, 2^b - 1).
std::uint8_t greyLevelOf(unsigned sample, int bitDepth)
{
    if (bitDepth >= 8)
        return byteOf(sample, bitDepth);
    return std::uint8_t(mulDiv(int(sample), 255, (1 << bitDepth) - 1));
}

void setPixel(std::uint8_t *p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

PngLogo grey(const RawPng &raw, const GammaTable &gamma)
{
    const bool keyed = raw.hasTrns;
    PngLogo logo{keyed ? PngTransparency::Key : PngTransparency::None,
                 LogoPixels(raw.width, raw.height, keyed ? LogoBlend::Alpha : LogoBlend::Opaque)};
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x) {
            const unsigned k = raw.sample(x, y, 0);
            const std::uint8_t level = gamma[greyLevelOf(k, raw.bitDepth)];
            const bool clear = keyed && k == raw.trnsKey.gray;
            setPixel(logo.pixels.at(x, y), level, level, level, clear ? 0 : 255);
        }
    return logo;
}

PngLogo rgb(const RawPng &raw, const GammaTable &gamma)
{
    const bool keyed = raw.hasTrns;
    PngLogo logo{keyed ? PngTransparency::Key : PngTransparency::None,
                 LogoPixels(raw.width, raw.height, keyed ? LogoBlend::Alpha : LogoBlend::Opaque)};
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x) {
            const unsigned r = raw.sample(x, y, 0), g = raw.sample(x, y, 1), b = raw.sample(x, y, 2);
            const bool clear = keyed && r == raw.trnsKey.red && g == raw.trnsKey.green && b == raw.trnsKey.blue;
            setPixel(logo.pixels.at(x, y), gamma[byteOf(r, raw.bitDepth)], gamma[byteOf(g, raw.bitDepth)],
                     gamma[byteOf(b, raw.bitDepth)], clear ? 0 : 255);
        }
    return logo;
}

PngLogo greyAlpha(const RawPng &raw)
{
    // The blend takes the raw grey sample: no gamma here.
    PngLogo logo{PngTransparency::Partial, LogoPixels(raw.width, raw.height, LogoBlend::Alpha)};
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x) {
            const std::uint8_t level = byteOf(raw.sample(x, y, 0), raw.bitDepth);
            setPixel(logo.pixels.at(x, y), level, level, level, byteOf(raw.sample(x, y, 1), raw.bitDepth));
        }
    return logo;
}

PngLogo rgbAlpha(const RawPng &raw, const GammaTable &gamma)
{
    PngLogo logo{PngTransparency::Partial, LogoPixels(raw.width, raw.height, LogoBlend::Alpha)};
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x)
            setPixel(logo.pixels.at(x, y), gamma[byteOf(raw.sample(x, y, 0), raw.bitDepth)],
                     gamma[byteOf(raw.sample(x, y, 1), raw.bitDepth)], gamma[byteOf(raw.sample(x, y, 2), raw.bitDepth)],
                     byteOf(raw.sample(x, y, 3), raw.bitDepth));
    return logo;
}

// The palette entry that makes a palette PNG single-colour transparent: the
// only tRNS value below 255, and it must be 0; -1 when there is none.
int paletteKeyOf(const RawPng &raw)
{
    int key = -1;
    for (int i = 0; i < raw.trnsCount; ++i) {
        if (raw.trnsAlpha[i] == 255)
            continue;
        if (key >= 0 || raw.trnsAlpha[i] != 0)
            return -1;
        key = i;
    }
    return key;
}

PngLogo palette(const RawPng &raw, const GammaTable &gamma)
{
    const int key = raw.hasTrns ? paletteKeyOf(raw) : -1;
    const PngTransparency transparency = !raw.hasTrns ? PngTransparency::None
                                         : key >= 0   ? PngTransparency::Key
                                                      : PngTransparency::Partial;
    const LogoBlend blend = transparency == PngTransparency::None  ? LogoBlend::Opaque
                            : transparency == PngTransparency::Key ? LogoBlend::Alpha
                                                                   : LogoBlend::Palette;
    PngLogo logo{transparency, LogoPixels(raw.width, raw.height, blend)};
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x) {
            const unsigned index = raw.sample(x, y, 0);
            // An index past the palette (libpng lets it through) draws black.
            const png_color colour = int(index) < raw.paletteSize ? raw.palette[index] : png_color{0, 0, 0};
            std::uint8_t alpha = 255;
            if (transparency == PngTransparency::Key) {
                // The key is compared as a raw sample, the index, like grey and RGB keys:
                // another entry of the same colour stays opaque, as its tRNS value says.
                if (int(index) == key)
                    alpha = 0;
            } else if (transparency == PngTransparency::Partial && int(index) < raw.trnsCount) {
                alpha = raw.trnsAlpha[index];
            }
            setPixel(logo.pixels.at(x, y), gamma[colour.red], gamma[colour.green], gamma[colour.blue], alpha);
        }
    return logo;
}

PngLogo drawable(const RawPng &raw)
{
    const GammaTable gamma = gammaTable(raw.gama);
    switch (raw.colourType) {
    case PNG_COLOR_TYPE_GRAY: return grey(raw, gamma);
    case PNG_COLOR_TYPE_RGB: return rgb(raw, gamma);
    case PNG_COLOR_TYPE_PALETTE: return palette(raw, gamma);
    case PNG_COLOR_TYPE_GRAY_ALPHA: return greyAlpha(raw);
    case PNG_COLOR_TYPE_RGB_ALPHA: return rgbAlpha(raw, gamma);
    default: failDamaged("unknown colour type");
    }
}

} // namespace

void checkLogoSize(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > kMaxLogoSide || height > kMaxLogoSide || width * height > kMaxLogoPixels)
        throw Error(QStringLiteral("Недопустимый размер логотипа: %1 × %2").arg(width).arg(height),
                    width <= 0 || height <= 0 ? ErrorReason::Damaged : ErrorReason::TooLarge,
                    QStringLiteral("%1 x %2 pixels").arg(width).arg(height));
}

QByteArray readLogoFile(const QString &path)
{
    InputFile file(path);
    if (!file.isOpen())
        throw Error(QStringLiteral("Не удалось открыть файл логотипа %1: %2").arg(displayFileName(path), file.error()),
                    file.reason(), file.detail());
    QByteArray bytes = file.readAll(kMaxLogoFileBytes);
    if (!file.error().isEmpty())
        throw Error(
            QStringLiteral("Не удалось прочитать файл логотипа %1: %2").arg(displayFileName(path), file.error()),
            file.reason(), file.detail());
    return bytes;
}

PngLogo loadPngLogo(const QString &path)
{
    return drawable(decodePng(readLogoFile(path)));
}

GammaTable gammaTable(std::uint32_t gama)
{
    GammaTable table;
    const double exponent = gama == 0 ? 1.0 : 1.0 / (double(gama) / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] =
            gama == 0 ? std::uint8_t(i) : std::uint8_t(roundHalfEven(255.0 * std::pow(i / 255.0, exponent)));
    return table;
}
} // namespace vindrel
