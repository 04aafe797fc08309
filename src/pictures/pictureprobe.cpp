#include "pictures/pictureprobe.h"

#include "pictures/filename.h"
#include "pictures/inputfile.h"
#include "pictures/jpegdecoder.h"
#include "pictures/pathtext.h"
#include "pictures/photofile.h"

#include <sys/stat.h>
#include <vips/vips.h>

namespace vindrel {

namespace {

bool withinLimits(long long w, long long h)
{
    return w > 0 && h > 0 && w <= kMaxPhotoSide && h <= kMaxPhotoSide && w * h <= kMaxPhotoPixels;
}

bool readHeaderSize(const QString &path, int &width, int &height)
{
    PhotoFormat format = PhotoFormat::Unknown;
    {
        const InputFile file(path);
        if (!file.isOpen())
            return false;
        format = sniffPhotoFormat(file);
        // A JPEG that libjpeg decodes by itself is sized by the reader that
        // loads it, without starting libvips; the others go to libvips.
        if (format == PhotoFormat::Jpeg) {
            JpegPhotoDecoder decoder(file);
            QString why;
            if (decoder.readHeader(&why) && decoder.decodesExactly()) {
                const bool swap = swapsSides(decoder.orientation());
                width = swap ? decoder.height() : decoder.width();
                height = swap ? decoder.width() : decoder.height();
                return true;
            }
        }
        // A BMP is sized by the reader that loads it, with the loader's own
        // checks, so that the probe sizes exactly the bitmaps it can open.
        if (format == PhotoFormat::Bmp) {
            QString why;
            const QSize size = BmpPhotoReader(file).size(&why);
            width = size.width();
            height = size.height();
            return !size.isEmpty();
        }
    }
    if (format == PhotoFormat::Unknown)
        return false;
    QString why;
    VipsImage *image = openPhotoWithVips(path, format, 1, &why);
    if (!image)
        return false;
    const bool swap = vips_image_get_orientation_swap(image);
    width = swap ? image->Ysize : image->Xsize;
    height = swap ? image->Xsize : image->Ysize;
    g_object_unref(image);
    return true;
}

// True when the path leads to a regular file (links followed).
bool isRegularFile(const QString &path)
{
    struct stat info;
    return ::stat(encodeFileName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool isPhotoExtension(const QString &ext)
{
    static const QString known[] = {"jpg", "jpeg", "jpe", "bmp", "png", "tif", "tiff", "heic", "heif", "avif", "webp"};
    const QString lower = ext.toLower();
    for (const QString &k : known)
        if (lower == k)
            return true;
    return false;
}

bool getPicSize(const QString &path, int &width, int &height)
{
    if (!isRegularFile(path))
        return false;
    if (!isPhotoExtension(extOf(path)))
        return false;
    int w = 0, h = 0;
    if (!readHeaderSize(path, w, h) || !withinLimits(w, h))
        w = h = 0;
    width = w;
    height = h;
    return true;
}

bool isListablePhoto(const QString &path)
{
    int w = 0, h = 0;
    return getPicSize(path, w, h) && w >= kPhotoMinimum && h >= kPhotoMinimum;
}

} // namespace vindrel
