#pragma once

#include <QString>

namespace vindrel {

// Probes a photo: false when path is not an existing file (a folder is not)
// or its extension is not a photo extension. Otherwise true, with the size of
// the picture as it is shown (EXIF orientation applied) read from the header
// of any photo format (photoformat.h) by content, whatever the name says;
// anything else, a damaged header or a picture beyond the size limits gives
// 0 x 0. The file is not held open afterwards.
bool getPicSize(const QString &path, int &width, int &height);

// The probe plus the photo minimum: a listable photo is at least 64 x 64.
bool isListablePhoto(const QString &path);

inline constexpr int kPhotoMinimum = 64;

} // namespace vindrel
