#pragma once

#include "base/rgbimage.h"
#include "pictures/fit.h"

#include <QString>

namespace vindrel {

class PhotoSource;

// Decodes the photo at path and maps all of it onto exactly the size that
// fitToBox gives for its upright size (EXIF orientation applied) and the
// maxW x maxH box, with a high-quality reduce (Lanczos 3 of the full-size
// decode; a JPEG fitted to a tiny size is shrunk while decoding, and the
// reduce then maps exactly the picture part of the shrunk frame, so nothing
// drifts against a full-size decode). Embedded colour profiles are converted to sRGB,
// transparency is flattened onto white, and any depth or colour space comes
// out as 8-bit RGB. With shrinkOnly, a photo whose upright size fits the box
// already keeps that size. Throws Error naming the file when it cannot be read.
//
// A photo its decoder reports as damaged (corrupt data it would decode anyway,
// as grey or garbage: for a JPEG any warning of libjpeg, whichever of our
// reader and libvips decodes it; for PNG, TIFF, HEIF and WebP any error of
// libvips' loader; for a BMP run-length data writing outside the picture or
// colours missing from its palette) is refused with ErrorReason::Damaged and
// the decoder's words as the detail, unless damage is given: then it is
// decoded as the decoder can and *damage gets those words (it is emptied for
// an undamaged photo). A file cut short is refused either way.
RgbImage loadPicFitted(const QString &path, int maxW, int maxH, bool shrinkOnly = false, QString *damage = nullptr);

// The same for a photo already opened, whose header was read once.
RgbImage loadPicFitted(PhotoSource &photo, int maxW, int maxH, bool shrinkOnly = false, QString *damage = nullptr);

// The least reduce a JPEG decode shrink leaves to the resampler.
inline constexpr int kJpegLeftToReduce = 32;

// The JPEG decode shrink (1, 2, 4 or 8) loadPicFitted uses for a photo
// stored as storedW x storedH that is fitted to target (stored
// orientation): the largest that leaves the reduce after it a factor of at
// least kJpegLeftToReduce on both axes, so 1 unless the target is tiny.
int jpegShrinkFor(int storedW, int storedH, Size target);

} // namespace vindrel
