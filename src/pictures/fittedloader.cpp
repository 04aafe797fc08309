#include "pictures/fittedloader.h"

#include "pictures/error.h"
#include "pictures/fit.h"
#include "pictures/inputfile.h"
#include "pictures/photofile.h"
#include "pictures/vipsinit.h"

#include <QImage>
#include <QPainter>
#include <cstring>
#include <new>
#include <vips/vips.h>

namespace vindrel {

namespace {

// Owns every intermediate image of one load and drops them together.
class ImageChain {
public:
    ~ImageChain()
    {
        for (VipsImage *image : mImages)
            g_object_unref(image);
    }
    VipsImage *keep(VipsImage *image)
    {
        mImages.push_back(image);
        return image;
    }

private:
    std::vector<VipsImage *> mImages;
};

[[noreturn]] void Fail(const QString &path, const QString &why)
{
    QString text = QStringLiteral("Не удалось прочитать фотографию %1").arg(path);
    if (!why.isEmpty())
        text += QStringLiteral(": ") + why;
    throw Error(text);
}

// The largest JPEG decode shrink (1, 2, 4 or 8) that still leaves at least
// the target size, so the reduce that follows always scales down.
int JpegShrinkFor(int storedW, int storedH, Size target)
{
    int shrink = 1;
    while (shrink < 8 && storedW / (shrink * 2) >= target.width && storedH / (shrink * 2) >= target.height)
        shrink *= 2;
    return shrink;
}

// Decodes a BMP with Qt (libvips has no BMP loader of its own) and hands the
// pixels, already flattened onto white, to libvips as an 8-bit sRGB image.
VipsImage *DecodeBmp(const QString &path, ImageChain &chain, QString *why)
{
    const InputFile file(path);
    if (!file.isOpen()) {
        *why = file.error();
        return nullptr;
    }
    BmpPhotoReader reader(file);
    if (reader.size(why).isEmpty())
        return nullptr;
    QImage rgb;
    {
        // Each copy is dropped as soon as the next one is made, so at most
        // two of them are alive at any time.
        const QImage decoded = reader.read(why);
        if (decoded.isNull())
            return nullptr;
        rgb = QImage(decoded.size(), QImage::Format_RGB888);
        if (rgb.isNull()) {
            *why = QStringLiteral("недостаточно памяти");
            return nullptr;
        }
        rgb.fill(Qt::white);
        QPainter painter(&rgb);
        painter.drawImage(0, 0, decoded);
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
VipsImage *OpenBmp(const QString &path, ImageChain &chain, QString *why)
{
    try {
        return DecodeBmp(path, chain, why);
    } catch (const std::bad_alloc &) {
        *why = QStringLiteral("недостаточно памяти");
        return nullptr;
    }
}

// Brings any colour space and depth to 8-bit sRGB, through the embedded
// profile when there is one, keeping an alpha band if present.
VipsImage *ToSrgb8(VipsImage *in, ImageChain &chain)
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
    if (vips_image_get_typeof(in, VIPS_META_ICC_NAME)) {
        if (vips_icc_transform(in, &out, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE,
                               "depth", 8, nullptr) == 0) {
            in = chain.keep(out);
        } else {
            // A broken profile: fall back to the plain conversion below.
            vips_error_clear();
        }
    }
    if (in->Type != VIPS_INTERPRETATION_sRGB || in->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    if (in->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast(in, &out, VIPS_FORMAT_UCHAR, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    return in;
}

VipsImage *FlattenOntoWhite(VipsImage *in, ImageChain &chain)
{
    if (!vips_image_hasalpha(in) && in->Bands == 3)
        return in;
    VipsImage *out = nullptr;
    if (vips_image_hasalpha(in)) {
        VipsArrayDouble *white = vips_array_double_newv(1, 255.0);
        const int rc = vips_flatten(in, &out, "background", white, "max_alpha", 255.0, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (rc != 0)
            return nullptr;
        in = chain.keep(out);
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

// Maps the whole picture onto exactly target; the rounding of libvips' own
// size arithmetic is checked and corrected by at most a pixel of edge.
VipsImage *ResizeExactly(VipsImage *in, Size target, ImageChain &chain)
{
    VipsImage *out = nullptr;
    const double hscale = double(target.width) / in->Xsize;
    const double vscale = double(target.height) / in->Ysize;
    if (hscale != 1.0 || vscale != 1.0) {
        if (vips_resize(in, &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    if (in->Xsize != target.width || in->Ysize != target.height) {
        if (vips_embed(in, &out, 0, 0, target.width, target.height, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
            return nullptr;
        in = chain.keep(out);
    }
    return in;
}

// Copies a rendered 8-bit RGB memory image into our own raster.
RgbImage CopyOut(VipsImage *in)
{
    RgbImage result(in->Xsize, in->Ysize);
    for (int y = 0; y < in->Ysize; ++y)
        std::memcpy(result.row(y), VIPS_IMAGE_ADDR(in, 0, y), result.stride());
    return result;
}

} // namespace

RgbImage LoadPicFitted(const QString &path, int maxW, int maxH)
{
    ensureVips();
    ImageChain chain;
    QString why;
    const PhotoFormat format = SniffPhotoFormat(path, &why);
    if (format == PhotoFormat::Unknown)
        Fail(path, why.isEmpty() ? QStringLiteral("файл не является изображением JPEG, PNG, TIFF или BMP") : why);

    VipsImage *image = nullptr;
    if (format == PhotoFormat::Bmp) {
        image = OpenBmp(path, chain, &why);
    } else {
        image = OpenPhotoWithVips(path, format, 1, &why);
        if (image)
            chain.keep(image);
    }
    if (!image)
        Fail(path, why);
    if (image->Xsize > kMaxPhotoSide || image->Ysize > kMaxPhotoSide ||
        qint64(image->Xsize) * image->Ysize > kMaxPhotoPixels)
        Fail(path, QStringLiteral("изображение слишком велико (%1 × %2)").arg(image->Xsize).arg(image->Ysize));

    // The fit is computed on the picture as it is shown; the resize then
    // works in stored orientation and the small result is turned upright.
    const bool swap = vips_image_get_orientation_swap(image);
    const int uprightW = swap ? image->Ysize : image->Xsize;
    const int uprightH = swap ? image->Xsize : image->Ysize;
    const Size upright = FitToBox(uprightW, uprightH, maxW, maxH);
    const Size stored = swap ? Size{upright.height, upright.width} : upright;

    if (format == PhotoFormat::Jpeg) {
        const int shrink = JpegShrinkFor(image->Xsize, image->Ysize, stored);
        if (shrink > 1) {
            image = OpenPhotoWithVips(path, format, shrink, &why);
            if (!image)
                Fail(path, why);
            chain.keep(image);
        }
    }

    VipsImage *step = ToSrgb8(image, chain);
    if (step)
        step = FlattenOntoWhite(step, chain);
    if (step)
        step = ResizeExactly(step, stored, chain);
    if (!step)
        Fail(path, takeVipsError());

    // Render the small stored-orientation result, then turn it upright.
    VipsImage *rendered = vips_image_copy_memory(step);
    if (!rendered)
        Fail(path, takeVipsError());
    chain.keep(rendered);
    if (vips_image_get_orientation(rendered) > 1) {
        VipsImage *rotated = nullptr;
        if (vips_autorot(rendered, &rotated, nullptr) != 0)
            Fail(path, takeVipsError());
        chain.keep(rotated);
        rendered = vips_image_copy_memory(rotated);
        if (!rendered)
            Fail(path, takeVipsError());
        chain.keep(rendered);
    }
    if (rendered->Bands != 3 || rendered->BandFmt != VIPS_FORMAT_UCHAR)
        Fail(path, QStringLiteral("неожиданный формат пикселей"));
    RgbImage result = CopyOut(rendered);
    return result;
}

} // namespace vindrel
