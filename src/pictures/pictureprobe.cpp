#include "pictures/pictureprobe.h"

#include "pictures/pathtext.h"
#include "pictures/photofile.h"

#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <vips/vips.h>

namespace vindrel {

namespace {

bool WithinLimits(long long w, long long h)
{
    return w > 0 && h > 0 && w <= kMaxPhotoSide && h <= kMaxPhotoSide && w * h <= kMaxPhotoPixels;
}

std::int32_t LittleEndian32(const uchar *p)
{
    return std::int32_t(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

// Reads a BMP's size from its info header: the 12-byte OS/2 core header has
// 16-bit sides, every later header 32-bit ones, with a negative height for
// pictures stored top row first.
bool BmpHeaderSize(const QString &path, int &width, int &height)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(26);
    if (head.size() < 26)
        return false;
    const auto *b = reinterpret_cast<const uchar *>(head.constData());
    const std::int32_t infoSize = LittleEndian32(b + 14);
    if (infoSize == 12) {
        width = b[18] | b[19] << 8;
        height = b[20] | b[21] << 8;
        return true;
    }
    if (infoSize < 16)
        return false;
    const std::int32_t w = LittleEndian32(b + 18);
    const std::int32_t h = LittleEndian32(b + 22);
    if (w <= 0 || h == 0 || h == INT32_MIN)
        return false;
    width = w;
    height = h < 0 ? -h : h;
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
