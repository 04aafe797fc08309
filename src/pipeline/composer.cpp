#include "pipeline/composer.h"

#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/photosource.h"
#include "pipeline/decodecost.h"
#include "pipeline/logo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vindrel {

RgbImage composePicture(const QString &path, const ComposeSettings &settings, const Logo &logo)
{
    PhotoSource photo(path);
    return composePicture(photo, settings, logo);
}

RgbImage composePicture(PhotoSource &photo, const ComposeSettings &settings, const Logo &logo)
{
    // The preview is held to the same memory limit as a run.
    refuseAboveHardLimit(photo.path(), estimateDecodeBytes(photo, settings.maxSide));
    RgbImage picture = loadPicFitted(photo, settings.maxSide, settings.maxSide, settings.shrinkOnly);
    if (!logo.isPresent())
        return picture;
    if (const auto place = placeStamp(picture.width, picture.height, logo.width(), logo.height(), settings))
        logo.drawInto(picture, place->x, place->y, place->width, place->height);
    return picture;
}

} // namespace vindrel
