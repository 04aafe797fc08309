#include "pictures/pictureprobe.h"

#include "pictures/pathtext.h"
#include "pictures/photofile.h"

#include <QFileInfo>
#include <QImageReader>
#include <climits>
#include <cstdint>
#include <vips/vips.h>

namespace vindrel {

namespace {

bool WithinLimits(long long w, long long h)
{
    return w > 0 && h > 0 && w <= kMaxPhotoSide && h <= kMaxPhotoSide && w * h <= kMaxPhotoPixels;
}

// A BMP's size as the decoder that loads it reads the header (Qt's BMP reader,
// the same one the fitted loader uses), so that the probe sizes exactly the
// bitmaps that loader can open. Qt reports a picture stored top row first with
// a negative height; a header it cannot read has no size.
bool BmpHeaderSize(const QString &path, int &width, int &height)
{
    QImageReader reader(path, "bmp");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (size.width() <= 0 || size.height() == 0 || size.height() == INT_MIN)
        return false;
    width = size.width();
    height = size.height() < 0 ? -size.height() : size.height();
    return true;
}

bool HeaderSize(const QString &path, int &width, int &height)
{
    const PhotoFormat format = SniffPhotoFormat(path);
    if (format == PhotoFormat::Unknown)
        return false;
    if (format == PhotoFormat::Bmp)
        return BmpHeaderSize(path, width, height);
    QString why;
    VipsImage *image = OpenPhotoWithVips(path, format, 1, &why);
    if (!image)
        return false;
    const bool swap = vips_image_get_orientation_swap(image);
    width = swap ? image->Ysize : image->Xsize;
    height = swap ? image->Xsize : image->Ysize;
    g_object_unref(image);
    return true;
}

} // namespace

bool IsPhotoExtension(const QString &ext)
{
    static const QString known[] = {"jpg", "jpeg", "jpe", "bmp", "png", "tif", "tiff"};
    const QString lower = ext.toLower();
    for (const QString &k : known)
        if (lower == k)
            return true;
    return false;
}

bool GetPicSize(const QString &path, int &width, int &height)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    if (!IsPhotoExtension(ExtOf(path)))
        return false;
    int w = 0, h = 0;
    if (!HeaderSize(path, w, h) || !WithinLimits(w, h))
        w = h = 0;
    width = w;
    height = h;
    return true;
}

bool IsListablePhoto(const QString &path)
{
    int w = 0, h = 0;
    return GetPicSize(path, w, h) && w >= kPhotoMinimum && h >= kPhotoMinimum;
}

} // namespace vindrel
