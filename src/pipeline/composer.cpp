#include "pipeline/composer.h"

#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/pictureprobe.h"
#include "pipeline/decodecost.h"
#include "pipeline/logo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vindrel {

namespace {

// The box a photo is fitted into: the square of the maximum side or, when
// only shrinking, the photo's own size if it fits that square already.
Size fitBoxFor(const QString &path, const ComposeSettings &settings)
{
    int width = 0, height = 0;
    if (settings.shrinkOnly && getPicSize(path, width, height) && width > 0 && height > 0 &&
        width <= settings.maxSide && height <= settings.maxSide)
        return {width, height};
    return {settings.maxSide, settings.maxSide};
}

} // namespace

RgbImage composePicture(const QString &path, const ComposeSettings &settings, const Logo &logo)
{
    // The preview is held to the same memory limit as a run.
    refuseAboveHardLimit(path, estimateDecodeBytes(path, settings.maxSide));
    const Size box = fitBoxFor(path, settings);
    RgbImage picture = loadPicFitted(path, box.width, box.height);
    if (!logo.isPresent())
        return picture;
    if (const auto place = placeStamp(picture.width, picture.height, logo.width(), logo.height(), settings))
        logo.drawInto(picture, place->x, place->y, place->width, place->height);
    return picture;
}

} // namespace vindrel
