#include "pipeline/composer.h"

#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pipeline/decodecost.h"
#include "pipeline/logo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vindrel {

RgbImage ComposePicture(const QString &path, const ComposeSettings &settings, const Logo &logo)
{
    // The preview is held to the same memory limit as a run.
    refuseAboveHardLimit(path, estimateDecodeBytes(path, settings.maxSide));
    RgbImage picture = LoadPicFitted(path, settings.maxSide, settings.maxSide);
    if (!logo.isPresent())
        return picture;
    if (const auto place = PlaceStamp(picture.width, picture.height, logo.width(), logo.height(), settings))
        logo.drawInto(picture, place->x, place->y, place->width, place->height);
    return picture;
}

} // namespace vindrel
