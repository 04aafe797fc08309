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

RgbImage composePicture(const QString &path, const ComposeSettings &settings, const Logo &logo, QString *damage)
{
    PhotoSource photo(path);
    return composePicture(photo, settings, logo, damage);
}

RgbImage composePicture(PhotoSource &photo, const ComposeSettings &settings, const Logo &logo, QString *damage)
{
    // The preview is held to the same memory limit as a run.
    refuseAboveHardLimit(photo.path(), estimateDecodeBytes(photo, settings.maxSide));
    QString found;
    RgbImage picture = loadPicFitted(photo, settings.maxSide, settings.maxSide, settings.shrinkOnly,
                                     settings.acceptDamaged ? &found : nullptr);
    if (damage)
        *damage = found;
    if (!logo.isPresent())
        return picture;
    if (const auto place = placeStamp(picture.width, picture.height, logo.width(), logo.height(), settings))
        logo.drawInto(picture, place->x, place->y, place->width, place->height);
    return picture;
}

} // namespace vindrel
