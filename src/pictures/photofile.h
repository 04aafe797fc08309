#pragma once

#include <QString>

typedef struct _VipsImage VipsImage;

namespace vindrel {

// The photo formats we decode, told apart by content, never by name.
enum class PhotoFormat { Unknown, Jpeg, Png, Tiff, Bmp };

// Reads the first bytes of the file and names its format; Unknown when the
// file cannot be read or holds anything else.
PhotoFormat SniffPhotoFormat(const QString &path);

// Opens a JPEG, PNG or TIFF photo with its own libvips loader (never a loader
// chosen by libvips), reading the header only; pixels are decoded lazily and
// sequentially. shrink (1, 2, 4 or 8) asks the JPEG decoder to scale down
// while decoding. Returns a new reference, or nullptr with the reason in
// *why. The file itself is held only as long as the image.
VipsImage *OpenPhotoWithVips(const QString &path, PhotoFormat format, int shrink, QString *why);

// Upper bounds for a photo, checked from its header before any decoding:
// a side above kMaxPhotoSide or more than kMaxPhotoPixels pixels is refused.
inline constexpr int kMaxPhotoSide = 65535;
inline constexpr long long kMaxPhotoPixels = 200'000'000;

} // namespace vindrel
