/*
 * Decodes a logo file, chosen by its extension, into 8-bit RGBA pixels and draws them into RGB
 * pictures. Logo::load asks logoKindOf for the kind, and decode hands the path to that kind's
 * loader, which returns the whole picture or throws Error. The pixels then go into a shared block
 * that is constant from there on, so copies of a Logo share it and drawInto and toImage only read
 * it. The flag that decode sets beside the pixels settles whether drawInto stretches the logo or
 * places it at its own size.
 */
#include "pipeline/logo.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/inputfile.h"
#include "pictures/bmpformat.h"
#include "pictures/jpegdecoder.h"
#include "pictures/vipschain.h"
#include "pictures/vipsinit.h"
#include "pictures/vipsopen.h"
#include "pipeline/pnglogo.h"
#include "pipeline/stamp.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <vips/vips.h>

namespace vindrel {

// Filled once in load while still private to it, then held through a pointer to const. Readers
// need no lock as long as nothing changes it later.
struct Logo::Data {
    LogoKind kind = LogoKind::None;
    LogoPixels pixels;
    bool stretched = true; // icons keep their own size
};

namespace {

// The reason goes into the message and, on its own, into the Error's last argument. Callers count
// on this never returning: the code after a failed check uses the result without a further test.
[[noreturn]] void failDamaged(const QString &why)
{
    throw Error(QStringLiteral("Файл логотипа повреждён: %1").arg(why), ErrorReason::Damaged, why);
}

// A logo file that cannot be opened, or is larger than any logo may be, is
// refused before it is read.
void checkLogoFile(const InputFile &file, const QString &path)
{
    // Openness is tested first, so that the size is asked only of an open file. A file of exactly
    // kMaxLogoFileBytes still passes.
    if (!file.isOpen())
        throw Error(QStringLiteral("Не удалось открыть файл логотипа %1: %2").arg(displayFileName(path), file.error()),
                    file.reason(), file.detail());
    if (file.size() > kMaxLogoFileBytes)
        throw Error(QStringLiteral("Не удалось прочитать файл логотипа %1: файл больше %2 байт")
                        .arg(displayFileName(path))
                        .arg(kMaxLogoFileBytes),
                    ErrorReason::TooLarge, QStringLiteral("larger than %1 bytes").arg(kMaxLogoFileBytes));
}

// --- Qt-decoded kinds -------------------------------------------------------

// A reader bound to one format: a file that is not of that format fails
// instead of being decoded by whichever handler recognises it.
void bindFormat(QImageReader &reader)
{
    reader.setAutoDetectImageFormat(false);
    // The picture stays as stored, so read() cannot give width and height swapped against what
    // size() announced.
    reader.setAutoTransform(false);
}

// Copies a decoded picture; keepAlpha false ignores its alpha (bitmaps).
LogoPixels pixelsOf(const QImage &decoded, bool keepAlpha)
{
    // These two formats can be read directly as QRgb rows. Others, such as indexed or
    // premultiplied ones, are converted first; a premultiplied colour taken as it is would come
    // out too dark wherever alpha is below 255.
    const QImage image = decoded.format() == QImage::Format_ARGB32 || decoded.format() == QImage::Format_RGB32
                             ? decoded
                             : decoded.convertToFormat(QImage::Format_ARGB32);
    LogoPixels pixels(image.width(), image.height(), keepAlpha ? LogoBlend::Alpha : LogoBlend::Opaque);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            std::uint8_t *p = pixels.at(x, y);
            p[0] = std::uint8_t(qRed(line[x]));
            p[1] = std::uint8_t(qGreen(line[x]));
            p[2] = std::uint8_t(qBlue(line[x]));
            p[3] = keepAlpha ? std::uint8_t(qAlpha(line[x])) : 255;
        }
    }
    return pixels;
}

// The size is checked twice: from the header, so that a picture too large is refused before its
// pixels are decoded, and again on the result, because a handler that cannot tell the size in
// advance returns an invalid one.
QImage readChecked(QImageReader &reader)
{
    const QSize size = reader.size();
    if (size.isValid())
        checkLogoSize(size.width(), size.height());
    QImage image = reader.read();
    if (image.isNull())
        failDamaged(reader.errorString());
    checkLogoSize(image.width(), image.height());
    return image;
}

LogoPixels loadBitmap(const QString &path)
{
    // The buffer works on this array without copying it and the reader on the buffer, so the three
    // must be declared in this order and live until the pixels are copied.
    QByteArray bytes = readLogoFile(path);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "bmp");
    bindFormat(reader);
    const QImage image = readChecked(reader);
    // Qt decodes a bitmap cut short without complaint, leaving the missing rows blank.
    if (bmpIsCutShort(bytes, bytes.size(), image.width(), image.height()))
        failDamaged(QStringLiteral("the bitmap ends early"));
    return pixelsOf(image, false);
}

// The icon's largest image; of equal sizes the deepest, of equal depths the first.
LogoPixels loadIcon(const QString &path)
{
    QByteArray bytes = readLogoFile(path);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "ico");
    bindFormat(reader);
    int best = -1;
    qint64 bestArea = 0;
    int bestDepth = 0;
    for (int i = 0; i < reader.imageCount(); ++i) {
        // An image that cannot be reached ends the search, but the best one found before it still
        // counts.
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        // Multiplied in 64 bits, since this size has not been through checkLogoSize yet.
        const qint64 area = qint64(size.width()) * size.height();
        const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        // With 32 x 32 at 8 bits, 32 x 32 at 32 bits and 48 x 48 at 8 bits, the second replaces
        // the first by depth and the third wins by area (2304 against 1024). The strict
        // comparisons keep the earlier of two equals.
        if (size.isValid() && (area > bestArea || (area == bestArea && depth > bestDepth))) {
            best = i;
            bestArea = area;
            bestDepth = depth;
        }
    }
    // The search leaves the reader at the last image it visited, so it has to go back to the
    // chosen one before reading.
    if (best < 0 || !reader.jumpToImage(best))
        failDamaged(reader.errorString());
    return pixelsOf(readChecked(reader), true);
}

// --- JPEG ---------------------------------------------------------------------

// CMYK as Adobe writes it stores inverted samples (255 means no ink).
std::uint8_t fromCmyk(unsigned ink, unsigned black, bool inverted)
{
    // Plain samples are turned into the inverted form first, so both values mean the light left
    // over. Their product over 255 is the channel, and adding 127 rounds it to the nearest: 128
    // and 128 give (16384 + 127) / 255 = 64, while 255 and 255 stay 255.
    if (!inverted) {
        ink = 255 - ink;
        black = 255 - black;
    }
    return std::uint8_t((ink * black + 127) / 255);
}

LogoPixels loadJpeg(const QString &path)
{
    const InputFile file(path);
    checkLogoFile(file, path);
    // A logo must decode whole: libjpeg's warnings about damaged data fail it.
    JpegDecoder decoder(file);
    QString why;
    if (!decoder.readHeader(&why))
        failDamaged(decoder.libraryMessage());
    // Must come before the sample buffer below, whose size follows from these dimensions.
    checkLogoSize(decoder.width(), decoder.height());

    const JpegDecoder::Samples coded = decoder.codedSamples();
    // Anything neither grey nor CMYK is taken as three samples in red, green, blue order.
    const int components = coded == JpegDecoder::Samples::Grey ? 1 : coded == JpegDecoder::Samples::Cmyk ? 4 : 3;
    const int width = decoder.width(), height = decoder.height();
    // Rows are packed without padding. The arithmetic is in size_t so that the products do not
    // overflow an int.
    const std::size_t rowBytes = std::size_t(width) * std::size_t(components);
    // Not zero-filled: a header claiming a large picture over damaged data
    // only costs the rows the decoder really reached.
    const auto samples = std::make_unique_for_overwrite<unsigned char[]>(rowBytes * std::size_t(height));
    // The samples are read only after the whole picture has decoded, so uninitialised memory never
    // reaches the logo.
    if (!decoder.decodeWhole(samples.get(), rowBytes))
        failDamaged(decoder.libraryMessage());

    const bool inverted = decoder.cmykInverted();
    // The loop below writes no fourth byte; toImage gives 255 for an Opaque logo without looking
    // at it.
    LogoPixels pixels(width, height, LogoBlend::Opaque);
    for (int y = 0; y < height; ++y) {
        const unsigned char *in = samples.get() + std::size_t(y) * rowBytes;
        for (int x = 0; x < width; ++x, in += components) {
            std::uint8_t *p = pixels.at(x, y);
            if (components == 1) {
                p[0] = p[1] = p[2] = in[0];
            } else if (components == 3) {
                p[0] = in[0];
                p[1] = in[1];
                p[2] = in[2];
            } else {
                for (int c = 0; c < 3; ++c)
                    p[c] = fromCmyk(in[c], in[3], inverted);
            }
        }
    }
    return pixels;
}

// --- TIFF (libvips) -------------------------------------------------------------

// Keeps a step's output in the chain, or throws with libvips' reason when
// the step failed.
VipsImage *keepOrFail(VipsImageChain &chain, int status, VipsImage *&out)
{
    VipsImage *image = chain.keep(status, out);
    if (!image)
        failDamaged(takeVipsError());
    return image;
}

// libvips hands out this memory from GLib's allocator, so it has to go back through g_free, not
// delete.
struct GFreer {
    void operator()(void *memory) const { g_free(memory); }
};

LogoPixels loadTiff(const QString &path)
{
    const InputFile file(path);
    checkLogoFile(file, path);
    VipsImageChain chain;
    VipsImage *out = nullptr;
    // Read by the TIFF loader, so no other loader ever sees the file; a logo
    // is read whole, and damaged strips are errors.
    VipsOpenOptions options;
    options.sequential = false;
    options.failOnAnyError = true;
    QString why;
    VipsImage *image = chain.keep(openWithVipsLoader(file, "tiffload_source", options, &why));
    if (!image)
        failDamaged(why);
    int status = 0;
    // Checked before the pixels are asked for: libvips works on demand, and the steps below only
    // describe the conversion.
    checkLogoSize(image->Xsize, image->Ysize);

    // Brings grey, CMYK and other colour spaces to three colour bands, with any extra bands after
    // them.
    status = vips_colourspace(image, &out, VIPS_INTERPRETATION_sRGB, nullptr);
    image = keepOrFail(chain, status, out);
    // LogoPixels takes one byte per channel, so wider samples must be narrowed before the copy.
    // vips_cast clips values out of range instead of wrapping them.
    if (image->BandFmt != VIPS_FORMAT_UCHAR) {
        status = vips_cast(image, &out, VIPS_FORMAT_UCHAR, nullptr);
        image = keepOrFail(chain, status, out);
    }
    // The result must have exactly four bands: three get an opaque alpha, four stay, and of five
    // the first four are kept. Fewer than three are refused below.
    if (image->Bands == 3) {
        status = vips_addalpha(image, &out, nullptr);
        image = keepOrFail(chain, status, out);
    } else if (image->Bands > 4) {
        status = vips_extract_band(image, &out, 0, "n", 4, nullptr);
        image = keepOrFail(chain, status, out);
    }
    if (image->Bands != 4)
        failDamaged(QStringLiteral("unexpected band count"));

    std::size_t size = 0;
    // The whole chain runs here, so damage in the pixel data can first show at this step.
    std::unique_ptr<void, GFreer> memory(vips_image_write_to_memory(image, &size));
    if (!memory)
        failDamaged(takeVipsError());
    LogoPixels pixels(image->Xsize, image->Ysize, LogoBlend::Alpha);
    // Guards the memcpy: a 10 x 5 logo must give exactly 200 bytes.
    if (size != pixels.rgba.size())
        failDamaged(QStringLiteral("unexpected pixel size"));
    std::memcpy(pixels.rgba.data(), memory.get(), size);
    return pixels;
}

struct Decoded {
    LogoPixels pixels;
    bool stretched = true;
};

// None leaves the switch for the throw at the end, so load needs no check of its own for an
// unknown extension.
Decoded decode(LogoKind kind, const QString &path)
{
    switch (kind) {
    case LogoKind::Bitmap: return {loadBitmap(path)};
    case LogoKind::Jpeg: return {loadJpeg(path)};
    case LogoKind::Png: return {loadPngLogo(path).pixels};
    case LogoKind::Tiff: return {loadTiff(path)};
    case LogoKind::Icon: return {loadIcon(path), false};
    case LogoKind::Metafile:
        // No maintained metafile renderer is available to draw them.
        throw Error(QStringLiteral("Метафайлы не поддерживаются как логотип: %1").arg(displayFileName(path)),
                    ErrorReason::NotPhoto, QStringLiteral("metafiles are not read"));
    case LogoKind::None: break;
    }
    throw Error(QStringLiteral("Неподдерживаемый тип файла логотипа: %1").arg(displayFileName(path)),
                ErrorReason::NotPhoto, QStringLiteral("not a PNG, BMP, JPEG, TIFF or ICO name"));
}

} // namespace

LogoKind logoKindOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1 and the whole path is the name. Cutting the folders off
    // first keeps a dot in them from counting: "/a.b/logo" has no extension, while
    // "/a.b/logo.old.PNG" gives "png".
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return LogoKind::None;
    const QString ext = name.mid(dot + 1).toLower();
    struct Entry {
        const char *ext;
        LogoKind kind;
    };
    static const Entry table[] = {
        {"bmp", LogoKind::Bitmap}, {"jpg", LogoKind::Jpeg},     {"jpeg", LogoKind::Jpeg},
        {"png", LogoKind::Png},    {"tif", LogoKind::Tiff},     {"tiff", LogoKind::Tiff},
        {"ico", LogoKind::Icon},   {"emf", LogoKind::Metafile}, {"wmf", LogoKind::Metafile},
    };
    for (const Entry &entry : table)
        if (ext == QLatin1String(entry.ext))
            return entry.kind;
    return LogoKind::None;
}

Logo::Logo(std::shared_ptr<const Data> data) : mData(std::move(data)) { }

Logo Logo::load(const QString &path)
{
    const LogoKind kind = logoKindOf(path);
    Decoded decoded;
    try {
        decoded = decode(kind, path);
    } catch (const std::bad_alloc &) {
        // A picture within the size limits that still does not fit in memory
        // is refused like any other logo that cannot be loaded.
        throw Error(QStringLiteral("Недостаточно памяти для логотипа %1").arg(displayFileName(path)),
                    ErrorReason::TooLarge, QStringLiteral("out of memory"));
    }
    auto data = std::make_shared<Data>();
    data->kind = kind;
    data->pixels = std::move(decoded.pixels);
    data->stretched = decoded.stretched;
    return Logo(std::move(data));
}

bool Logo::isPresent() const
{
    return width() > 0 || height() > 0;
}

int Logo::width() const
{
    // A default-made Logo has no data and reports 0 by 0, which is what makes isPresent false.
    return mData ? mData->pixels.width : 0;
}

int Logo::height() const
{
    return mData ? mData->pixels.height : 0;
}

LogoKind Logo::kind() const
{
    return mData ? mData->kind : LogoKind::None;
}

void Logo::drawInto(RgbImage &target, int x, int y, int dw, int dh, int opacity) const
{
    // Only a zero extent stops here; negative ones go on to the drawing below.
    if (!mData || dw == 0 || dh == 0)
        return;
    if (mData->stretched) {
        stretchLogo(mData->pixels, target, x, y, dw, dh, opacity);
        return;
    }
    // Icons keep their size, anchored at the rectangle's top-left corner.
    const auto corner = [](int origin, int extent) {
        // A negative extent puts the rectangle's left or top edge before the origin: 10 with -4
        // gives 6, 10 with 4 stays 10. The sum is made in 64 bits and held at INT_MIN, so it
        // cannot overflow.
        return int(std::max<std::int64_t>(INT_MIN, std::int64_t(origin) + std::min(extent, 0)));
    };
    placeLogo(mData->pixels, target, corner(x, dw), corner(y, dh), opacity);
}

QImage Logo::toImage() const
{
    if (!mData)
        return {};
    const LogoPixels &pixels = mData->pixels;
    QImage image(pixels.width, pixels.height, QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < pixels.width; ++x) {
            const std::uint8_t *p = pixels.at(x, y);
            line[x] = qRgba(p[0], p[1], p[2], pixels.blend == LogoBlend::Opaque ? 255 : p[3]);
        }
    }
    return image;
}

} // namespace vindrel
