#include "pictures/pictureprobe.h"

#include "pictures/filename.h"
#include "pictures/pathtext.h"
#include "pictures/photoformat.h"
#include "pictures/photosource.h"

#include <sys/stat.h>

namespace vindrel {

namespace {

// True when the path leads to a regular file (links followed).
bool isRegularFile(const QString &path)
{
    struct stat info;
    return ::stat(encodeFileName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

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
