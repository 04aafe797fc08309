#include "pictures/fittedloader.h"

#include "base/error.h"
#include "base/filename.h"
#include "pictures/bmpformat.h"
#include "pictures/fit.h"
#include "pictures/jpegdecoder.h"
#include "pictures/photosource.h"
#include "pictures/resample.h"
#include "pictures/vipschain.h"
#include "pictures/vipsinit.h"

#include <QImage>
#include <QPainter>
#include <cstring>
#include <memory>
#include <new>
#include <vips/vips.h>

namespace vindrel {

namespace {

// A decode that libvips gave up on: the file ended early (libjpeg's words
// for it; libvips fails on nothing else short of an error it cannot get
// past), or its data is damaged.
ErrorReason decodeFailureReason(const QString &libraryWords)
{
    return libraryWords.contains(QLatin1String("Premature end"), Qt::CaseInsensitive) ? ErrorReason::CutShort
                                                                                      : ErrorReason::Damaged;
}

// Throws the failure; words are the library's own, or ours (then not a detail).
[[noreturn]] void failToRead(const QString &path, const QString &why, ErrorReason reason, const QString &detail)
{
    QString text = QStringLiteral("Не удалось прочитать фотографию %1").arg(displayFileName(path));
    if (!why.isEmpty())
        text += QStringLiteral(": ") + why;
    throw Error(text, reason, detail);
}

// A failure that libvips explains in its own words.
[[noreturn]] void failToRead(const QString &path, const QString &libraryWords)
{
    failToRead(path, libraryWords, decodeFailureReason(libraryWords), libraryWords);
}

// A photo its decoder reports as damaged, refused: words are the decoder's own.
[[noreturn]] void failDamaged(const PhotoSource &photo, const QString &words)
{
    const QString why = QStringLiteral("файл %1 повреждён (%2)").arg(photoFormatInfo(photo.format()).name, words);
    failToRead(photo.path(), why, ErrorReason::Damaged, words);
}

// The decoder's words in libvips' error text: its first line, without the
// name of the part of libvips that passed them on ("VipsJpeg: ").
QString decoderWords(const QString &vipsError)
{
    const QString line = vipsError.section(u'\n', 0, 0).trimmed();
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    return colon > 0 && !line.left(colon).contains(u' ') ? line.mid(colon + 2) : line;
}

// The damage found is refused (no place for it given), or noted in *damage.
void takeDamage(const PhotoSource &photo, const QString &words, QString *damage)
{
    if (!damage)
        failDamaged(photo, words);
    *damage = words;
}

// A bitmap with transparency flattened onto white exactly: each level
// c * a / 255 + 255 * (1 - a / 255), rounded to the nearest (no sum of
// whole levels lies halfway between two).
QImage flattenedOntoWhite(const QImage &decoded)
{
    // Qt's reader gives a bitmap with transparency as ARGB32 already (shared, not copied).
    const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
    QImage rgb(argb.size(), QImage::Format_RGB888);
    if (argb.isNull() || rgb.isNull())
        return {};
    const auto flatten = [](unsigned level, unsigned alpha) {
        return uchar((level * alpha + 255 * (255 - alpha) + 127) / 255);
    };
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        uchar *out = rgb.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x, out += 3) {
            const unsigned alpha = unsigned(qAlpha(in[x]));
            out[0] = flatten(unsigned(qRed(in[x])), alpha);
            out[1] = flatten(unsigned(qGreen(in[x])), alpha);
            out[2] = flatten(unsigned(qBlue(in[x])), alpha);
        }
    }
    return rgb;
}

// Decodes a BMP with Qt (libvips has no BMP loader of its own) and hands the
// pixels, already flattened onto white, to libvips as an 8-bit sRGB image.
VipsImage *decodeBmp(BmpPhotoReader &reader, VipsImageChain &chain, QString *why)
{
    QImage rgb;
    {
        // Each copy is dropped as soon as the next one is made, so at most
        // two of them are alive at any time.
        const QImage decoded = reader.read(why);
        if (decoded.isNull())
            return nullptr;
        if (decoded.hasAlphaChannel()) {
            rgb = flattenedOntoWhite(decoded);
        } else {
            rgb = QImage(decoded.size(), QImage::Format_RGB888);
            if (!rgb.isNull()) {
                rgb.fill(Qt::white);
                QPainter painter(&rgb);
                painter.drawImage(0, 0, decoded);
            }
        }
        if (rgb.isNull()) {
            *why = QStringLiteral("недостаточно памяти");
            return nullptr;
        }
    }
    const int w = rgb.width(), h = rgb.height();
    const size_t rowBytes = size_t(w) * 3;
    VipsImage *image = nullptr;
    if (size_t(rgb.bytesPerLine()) == rowBytes) {
        image = vips_image_new_from_memory_copy(rgb.constBits(), rowBytes * h, w, h, 3, VIPS_FORMAT_UCHAR);
    } else {
        std::vector<unsigned char> packed(rowBytes * h);
        for (int y = 0; y < h; ++y)
            std::memcpy(packed.data() + rowBytes * y, rgb.constScanLine(y), rowBytes);
        rgb = QImage();
        image = vips_image_new_from_memory_copy(packed.data(), packed.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    }
    if (!image) {
        *why = takeVipsError();
        return nullptr;
    }
    chain.keep(image);
    image->Type = VIPS_INTERPRETATION_sRGB;
    return image;
}

// The decode above; memory that cannot be had is a failure like any other.
VipsImage *openBmp(BmpPhotoReader &reader, VipsImageChain &chain, QString *why)
{
    try {
        return decodeBmp(reader, chain, why);
    } catch (const std::bad_alloc &) {
        *why = QStringLiteral("недостаточно памяти");
        return nullptr;
    }
}

// Whether a picture is flattened at 16 bits: one with an alpha band and
// more than 8 bits a sample, so that its levels are cut to 8 bits only
// once it is opaque.
bool flattensAtSixteenBits(const VipsImage *in)
{
    return vips_image_hasalpha(const_cast<VipsImage *>(in)) && in->BandFmt != VIPS_FORMAT_UCHAR &&
           in->BandFmt != VIPS_FORMAT_CHAR;
}

// Brings any colour space and depth to sRGB, through the embedded profile
// when there is one, keeping an alpha band if present: 8 bits a sample, or 16
// (RGB16) for a picture flattened at 16 bits.
VipsImage *toSrgb(VipsImage *in, VipsImageChain &chain)
{
    VipsImage *out = nullptr;
    // Some files carry a colour space libvips cannot convert from (a grey
    // TIFF marked as multiband): take the one their bands suggest.
    const VipsInterpretation guess = vips_image_guess_interpretation(in);
    if (guess != in->Type) {
        if (vips_copy(in, &out, "interpretation", guess, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    const bool sixteen = flattensAtSixteenBits(in);
    if (vips_image_get_typeof(in, VIPS_META_ICC_NAME)) {
        if (vips_icc_transform(in, &out, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE, "depth",
                               sixteen ? 16 : 8, nullptr) == 0) {
            in = chain.keep(out);
        } else {
            // A broken profile: fall back to the plain conversion below.
            vips_error_clear();
        }
    }
    const VipsInterpretation space = sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    const VipsBandFormat format = sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    if (in->Type != space || in->BandFmt != format) {
        if (vips_colourspace(in, &out, space, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    if (in->BandFmt != format) {
        if (vips_cast(in, &out, format, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    return in;
}

// Flattens onto white exactly: each level is c * a + white * (1 - a),
// computed in double precision and rounded to the nearest 8-bit level (a
// 16-bit picture's levels are scaled to 8 bits only then).
VipsImage *flattenExactly(VipsImage *in, VipsImageChain &chain)
{
    const double most = in->BandFmt == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    VipsImage *out = nullptr;
    VipsImage *step = chain.keep(vips_cast(in, &out, VIPS_FORMAT_DOUBLE, nullptr), out);
    if (step) {
        VipsArrayDouble *white = vips_array_double_newv(1, most);
        const int rc = vips_flatten(step, &out, "background", white, "max_alpha", most, nullptr);
        vips_area_unref(VIPS_AREA(white));
        step = chain.keep(rc, out);
    }
    if (step && most != 255.0)
        step = chain.keep(vips_linear1(step, &out, 255.0 / most, 0.0, nullptr), out);
    if (step)
        step = chain.keep(vips_round(step, &out, VIPS_OPERATION_ROUND_RINT, nullptr), out);
    return step ? chain.keep(vips_cast(step, &out, VIPS_FORMAT_UCHAR, nullptr), out) : nullptr;
}

VipsImage *flattenOntoWhite(VipsImage *in, VipsImageChain &chain)
{
    if (!vips_image_hasalpha(in) && in->Bands == 3)
        return in;
    VipsImage *out = nullptr;
    if (vips_image_hasalpha(in)) {
        in = flattenExactly(in, chain);
        if (!in)
            return nullptr;
    }
    if (in->Bands > 3) {
        if (vips_extract_band(in, &out, 0, "n", 3, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    } else if (in->Bands == 1) {
        VipsImage *bands[3] = {in, in, in};
        if (vips_bandjoin(bands, &out, 3, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    return in;
}

// Copies a rendered 8-bit RGB memory image into our own raster.
RgbImage copyOut(VipsImage *in)
{
    RgbImage result(in->Xsize, in->Ysize);
    for (int y = 0; y < in->Ysize; ++y)
        std::memcpy(result.row(y), VIPS_IMAGE_ADDR(in, 0, y), result.stride());
    return result;
}

// Maps the picture part of a rendered-on-demand 8-bit RGB frame (extentW x
// extentH of it, see Lanczos3Axis) onto exactly target, pulling its rows
// from libvips a strip at a time so the whole frame is never held.
RgbImage resampleFrame(VipsImage *in, double extentW, double extentH, Size target)
{
    const std::unique_ptr<VipsRegion, void (*)(gpointer)> region(vips_region_new(in), g_object_unref);
    constexpr int kStripRows = 32;
    VipsRect strip{0, 0, 0, 0};
    const RgbRowSource rowAt = [&](int y) -> const std::uint8_t * {
        if (y >= strip.top + strip.height) {
            strip = VipsRect{0, y, in->Xsize, std::min(kStripRows, in->Ysize - y)};
            if (vips_region_prepare(region.get(), &strip) != 0)
                return nullptr;
        }
        return reinterpret_cast<const std::uint8_t *>(VIPS_REGION_ADDR(region.get(), 0, y));
    };
    return resampleLanczos3(in->Xsize, in->Ysize, extentW, extentH, target, rowAt);
}

// Turns a picture resampled in stored orientation upright as EXIF
// orientation (2 to 8) asks.
RgbImage turnUpright(const RgbImage &stored, int orientation, VipsImageChain &chain)
{
    ensureVips();
    VipsImage *image = vips_image_new_from_memory(stored.pixels.data(), stored.pixels.size(), stored.width,
                                                  stored.height, 3, VIPS_FORMAT_UCHAR);
    if (!image)
        return {};
    chain.keep(image);
    image->Type = VIPS_INTERPRETATION_sRGB;
    vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    VipsImage *rotated = nullptr;
    if (vips_autorot(image, &rotated, nullptr) != 0)
        return {};
    chain.keep(rotated);
    VipsImage *rendered = vips_image_copy_memory(rotated);
    if (!rendered)
        return {};
    chain.keep(rendered);
    return copyOut(rendered);
}

// The fitted size in stored orientation of a photo stored as w x h, whose
// fit is computed on the picture as it is shown (swap: turned a quarter);
// with shrinkOnly a picture that fits the box already keeps its size.
Size storedFit(int w, int h, bool swap, int maxW, int maxH, bool shrinkOnly)
{
    const int uprightW = swap ? h : w, uprightH = swap ? w : h;
    const bool keep = shrinkOnly && uprightW <= maxW && uprightH <= maxH;
    const Size upright = keep ? Size{uprightW, uprightH} : fitToBox(uprightW, uprightH, maxW, maxH);
    return swap ? Size{upright.height, upright.width} : upright;
}

// The box a photo is fitted to.
struct FitBox {
    int maxW, maxH;
    bool shrinkOnly;
};

// A JPEG that libjpeg alone decodes exactly, decoded straight into the reduce.
// Its verdict on damage is final: libvips' loader, reading with the same
// libjpeg and refusing the same warnings, would give the same.
RgbImage loadJpegDirect(PhotoSource &photo, JpegDecoder &decoder, const FitBox &box, QString *damage)
{
    const int orientation = photo.orientation();
    const Size stored =
        storedFit(photo.width(), photo.height(), swapsSides(orientation), box.maxW, box.maxH, box.shrinkOnly);
    QString why;
    RgbImage result = decoder.decodeFitted(jpegShrinkFor(photo.width(), photo.height(), stored), stored, &why, damage);
    // Beyond the memory limit a photo is too large, whatever its data holds.
    if (result.isEmpty() && decoder.hitMemoryLimit())
        throw Error(QStringLiteral("Не удалось прочитать фотографию %1: для декодирования нужно больше памяти, "
                                   "чем предел в %2 МБ")
                        .arg(displayFileName(photo.path()))
                        .arg(kDecodeHardLimit >> 20),
                    ErrorReason::TooLarge, decoder.libraryMessage());
    if (result.isEmpty())
        failToRead(photo.path(), why, decoder.failureReason(), decoder.libraryMessage());
    if (orientation > 1) {
        VipsImageChain chain;
        result = turnUpright(result, orientation, chain);
        if (result.isEmpty())
            failToRead(photo.path(), takeVipsError());
    }
    return result;
}

// Whether a JPEG with an embedded profile is reduced before its colours are
// converted: an RGB one that a decode shrink used to reduce (by 3 or more).
// Its full-size decode holds four times the samples of its output or more,
// which lcms would convert one by one, at twice the cost of the decode;
// converting the reduced picture instead moves its levels by a fraction of
// one where colours change sharply, and not at all elsewhere.
bool reducesBeforeConverting(const PhotoSource &photo, VipsImage *image, Size stored)
{
    return photo.format() == PhotoFormat::Jpeg && image->Bands == 3 && image->BandFmt == VIPS_FORMAT_UCHAR &&
           image->Type == VIPS_INTERPRETATION_sRGB && vips_image_get_typeof(image, VIPS_META_ICC_NAME) &&
           2 * (image->Xsize / 2) >= 3 * stored.width && 2 * (image->Ysize / 2) >= 3 * stored.height;
}

// The reduce of a JPEG's stored colours, converted to sRGB through its
// profile and turned upright.
RgbImage convertedAfterTheReduce(VipsImage *image, double extentW, double extentH, Size stored, VipsImageChain &chain,
                                 QString *why)
{
    const RgbImage reduced = resampleFrame(image, extentW, extentH, stored);
    VipsImage *small =
        reduced.isEmpty() ? nullptr
                          : chain.keep(vips_image_new_from_memory(reduced.pixels.data(), reduced.pixels.size(),
                                                                  reduced.width, reduced.height, 3, VIPS_FORMAT_UCHAR));
    VipsImage *step = nullptr;
    if (small) {
        small->Type = VIPS_INTERPRETATION_sRGB;
        const void *profile = nullptr;
        size_t size = 0;
        if (vips_image_get_blob(image, VIPS_META_ICC_NAME, &profile, &size) == 0)
            vips_image_set_blob_copy(small, VIPS_META_ICC_NAME, profile, size);
        step = toSrgb(small, chain);
    }
    VipsImage *rendered = step ? chain.keep(vips_image_copy_memory(step)) : nullptr;
    RgbImage result = rendered && rendered->Bands == 3 ? copyOut(rendered) : RgbImage();
    const int orientation = vips_image_get_orientation(image);
    if (!result.isEmpty() && orientation > 1)
        result = turnUpright(result, orientation, chain);
    if (result.isEmpty())
        *why = takeVipsError();
    return result;
}

// Fits an opened image (a libvips loader's, or a decoded BMP's) to the box:
// 8-bit sRGB flattened onto white, resampled in stored orientation and then
// turned upright. A JPEG is opened again to be shrunk while decoding, as
// refuseDamage says. Empty with the reason in *why on failure.
RgbImage fitImage(PhotoSource &photo, VipsImage *image, const FitBox &box, bool refuseDamage, VipsImageChain &chain,
                  QString *why)
{
    // The fit is computed on the picture as it is shown; the resize then
    // works in stored orientation and the small result is turned upright.
    const Size stored = storedFit(image->Xsize, image->Ysize, vips_image_get_orientation_swap(image), box.maxW,
                                  box.maxH, box.shrinkOnly);

    // A JPEG decoded at 1/shrink holds side / shrink pixels of picture,
    // whatever whole number of pixels the decoder rounds that to.
    double extentW = image->Xsize, extentH = image->Ysize;
    if (photo.format() == PhotoFormat::Jpeg) {
        const int shrink = jpegShrinkFor(image->Xsize, image->Ysize, stored);
        if (shrink > 1) {
            extentW /= shrink;
            extentH /= shrink;
            image = chain.keep(photo.openWithVips(shrink, why, refuseDamage));
            if (!image)
                return {};
        }
    }

    if (reducesBeforeConverting(photo, image, stored))
        return convertedAfterTheReduce(image, extentW, extentH, stored, chain, why);

    VipsImage *step = toSrgb(image, chain);
    if (step)
        step = flattenOntoWhite(step, chain);
    if (!step) {
        *why = takeVipsError();
        return {};
    }
    if (step->Bands != 3 || step->BandFmt != VIPS_FORMAT_UCHAR) {
        *why = QStringLiteral("неожиданный формат пикселей");
        return {};
    }

    // Resample in stored orientation, then turn the small result upright.
    RgbImage result = resampleFrame(step, extentW, extentH, stored);
    const int orientation = vips_image_get_orientation(step);
    if (!result.isEmpty() && orientation > 1)
        result = turnUpright(result, orientation, chain);
    if (result.isEmpty())
        *why = takeVipsError();
    return result;
}

// A BMP, decoded by Qt. Damage Qt decodes without a word (run-length data
// writing outside the picture, pixels naming colours the palette lacks) is
// found by the reader.
RgbImage loadBmp(PhotoSource &photo, const FitBox &box, QString *damage)
{
    BmpPhotoReader &reader = *photo.bmpReader();
    VipsImageChain chain;
    QString why;
    VipsImage *image = openBmp(reader, chain, &why);
    if (!image)
        failToRead(photo.path(), why, reader.reason() == ErrorReason::Unknown ? ErrorReason::Damaged : reader.reason(),
                   QString());
    if (!reader.damage().isEmpty())
        takeDamage(photo, reader.damage(), damage);
    RgbImage result = fitImage(photo, image, box, false, chain, &why);
    if (result.isEmpty())
        failToRead(photo.path(), why);
    return result;
}

// One load through the format's libvips loader, refusing damage or keeping it.
RgbImage loadThroughVips(PhotoSource &photo, const FitBox &box, bool refuseDamage, QString *why)
{
    VipsImageChain chain;
    VipsImage *image = chain.keep(photo.openWithVips(1, why, refuseDamage));
    return image ? fitImage(photo, image, box, refuseDamage, chain, why) : RgbImage();
}

// What our own reader finds in a JPEG libvips refused: libjpeg's words for
// its first damage (none when it finds none), and the failure they make, as
// the direct decode gives it. libvips keeps one error text for all threads,
// which may hold another photo's words by the time it is read.
struct JpegDamage {
    QString words;
    QString why;
    ErrorReason reason = ErrorReason::Unknown;
};

JpegDamage jpegDamageOf(const PhotoSource &photo)
{
    JpegDecoder decoder(photo.file());
    JpegDamage found;
    found.words = decoder.readHeader(&found.why) ? decoder.firstWarning(&found.why) : decoder.libraryMessage();
    found.reason = decoder.failureReason();
    // Memory our reader could not have tells nothing of the photo's data.
    return found.reason == ErrorReason::TooLarge ? JpegDamage{} : found;
}

// A photo libvips reads. It is loaded refusing damage, and when that fails
// loaded again keeping it, which tells damage from the rest: a cut or
// unreadable file fails both ways (and is reported as the second one says),
// a damaged one only the first way. A JPEG's damage is told by our own
// reader, in the words and with the reasons of a JPEG decoded directly.
RgbImage loadWithVips(PhotoSource &photo, const FitBox &box, QString *damage)
{
    QString refused;
    RgbImage result = loadThroughVips(photo, box, true, &refused);
    if (!result.isEmpty())
        return result;
    const JpegDamage jpeg = photo.format() == PhotoFormat::Jpeg ? jpegDamageOf(photo) : JpegDamage{};
    const bool jpegFailure = !jpeg.words.isEmpty();
    if (jpegFailure && jpeg.reason == ErrorReason::CutShort)
        failToRead(photo.path(), jpeg.why, jpeg.reason, jpeg.words);
    QString why;
    result = loadThroughVips(photo, box, false, &why);
    if (result.isEmpty() && jpegFailure)
        failToRead(photo.path(), jpeg.why, jpeg.reason, jpeg.words);
    if (result.isEmpty())
        failToRead(photo.path(), why);
    // libvips refuses every warning of libjpeg's; our reader knows which ones are damage.
    if (photo.format() == PhotoFormat::Jpeg && !jpegFailure)
        return result;
    takeDamage(photo, jpegFailure ? jpeg.words : decoderWords(refused), damage);
    return result;
}

} // namespace

// The decoder's own scaling is a poor anti-alias filter, and it averages
// before it clips. Measured against a careful reduce of the full-size decode
// (Lanczos 3 in double precision): a shrink that leaves the reduce after it
// a factor of 1.5 costs 10 to 30 dB before the output is encoded (moire over
// a zone plate) and up to 2.6 dB in the final JPEG; whatever it leaves, it
// shifts the highlights and shadows of grainy photos by 0.2 level or more.
// The full-size decode costs about 1.3 times as much as one at 1/2 (the
// Huffman decode is most of either), so a shrink is left only to a reduce
// so large that the rows it keeps at full size (about seven for each unit of
// the factor) would take more memory than the picture is worth.
int jpegShrinkFor(int storedW, int storedH, Size target)
{
    int shrink = 1;
    while (shrink < 8 && double(storedW) / (shrink * 2) >= kJpegLeftToReduce * target.width &&
           double(storedH) / (shrink * 2) >= kJpegLeftToReduce * target.height)
        shrink *= 2;
    return shrink;
}

RgbImage loadPicFitted(PhotoSource &photo, int maxW, int maxH, bool shrinkOnly, QString *damage)
{
    if (!photo.isReadable())
        failToRead(photo.path(), photo.error(), photo.errorReason(), photo.errorDetail());
    if (damage)
        damage->clear();
    const FitBox box{maxW, maxH, shrinkOnly};
    if (JpegDecoder *decoder = photo.jpegDecoder())
        return loadJpegDirect(photo, *decoder, box, damage);
    ensureVips();
    if (photo.format() == PhotoFormat::Bmp)
        return loadBmp(photo, box, damage);
    return loadWithVips(photo, box, damage);
}

RgbImage loadPicFitted(const QString &path, int maxW, int maxH, bool shrinkOnly, QString *damage)
{
    PhotoSource photo(path);
    return loadPicFitted(photo, maxW, maxH, shrinkOnly, damage);
}

} // namespace vindrel
