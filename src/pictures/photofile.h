#pragma once

#include <QString>
#include <cstdint>
#include <functional>

typedef struct _VipsImage VipsImage;

namespace vindrel {

// The photo formats we decode, told apart by content, never by name.
enum class PhotoFormat { Unknown, Jpeg, Png, Tiff, Bmp };

// Reads the first bytes of the file and names its format; Unknown when the
// file cannot be read or holds anything else.
PhotoFormat SniffPhotoFormat(const QString &path);

// Opens a JPEG, PNG or TIFF photo with its own libvips loader (never a loader
// chosen by libvips), reading the header only; pixels are decoded lazily and
// sequentially. A PNG whose chunks before its image data do not fit the file
// is refused (see PngChunksFitFile); the decoder stops reading at the end of
// the image data, so what follows it is never given memory. shrink (1, 2, 4 or 8) asks the JPEG decoder to scale down
// while decoding. Returns a new reference, or nullptr with the reason in
// *why. The file itself is held only as long as the image.
VipsImage *OpenPhotoWithVips(const QString &path, PhotoFormat format, int shrink, QString *why);

// Walks the chunks of a PNG file of fileSize bytes, reading the 8-byte header
// of the chunk at offset through readHeader. False when a chunk other than
// image data claims to run past the end of the file: libpng takes (and
// clears) memory for such a chunk's claimed length, up to 2 GB, before it
// finds the file short. Image data running past the end is a cut file, which
// the decoder reports itself. With wholeFile false the walk ends at the first
// image data, which is as far as reading the header goes.
bool PngChunksFitFile(std::int64_t fileSize,
                      const std::function<bool(std::int64_t offset, unsigned char *header)> &readHeader,
                      bool wholeFile = true);

// Upper bounds for a photo, checked from its header before any decoding:
// a side above kMaxPhotoSide or more than kMaxPhotoPixels pixels is refused.
inline constexpr int kMaxPhotoSide = 65535;
inline constexpr long long kMaxPhotoPixels = 200'000'000;

} // namespace vindrel
