#include "pictures/pictureprobe.h"

#include "base/filesystem.h"
#include "base/pathtext.h"
#include "pictures/photoformat.h"
#include "pictures/photosource.h"

namespace vindrel {

bool getPicSize(const QString &path, int &width, int &height)
{
    if (!isRegularFile(path))
        return false;
    if (!isPhotoExtension(extOf(path)))
        return false;
    // An unreadable photo, or one beyond the limits, is sized 0 x 0.
    const Size size = PhotoSource(path).uprightSize();
    width = size.width;
    height = size.height;
    return true;
}

bool isListablePhoto(const QString &path)
{
    int w = 0, h = 0;
    return getPicSize(path, w, h) && w >= kPhotoMinimum && h >= kPhotoMinimum;
}

} // namespace vindrel
