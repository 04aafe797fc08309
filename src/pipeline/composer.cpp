/*
 * Turns a photo into a finished picture in two stages: decode and fit, then stamp onto the same
 * pixels. The overload taking a path opens the photo and hands it to the one taking an opened
 * photo, which runs both stages. The logo's rectangle is worked out from sizes alone, apart from
 * the drawing.
 */
#include "pipeline/composer.h"

#include "pictures/fittedloader.h"
#include "pictures/photosource.h"
#include "pipeline/decodecost.h"
#include "pipeline/logo.h"
#include "pipeline/textstamp.h"

namespace vindrel {

RgbImage composePicture(const QString &path, const ComposeSettings &settings, const Logo &logo, QString *damage)
{
    PhotoSource photo(path);
    return composePicture(photo, settings, logo, damage);
}

RgbImage composePicture(PhotoSource &photo, const ComposeSettings &settings, const Logo &logo, QString *damage)
{
    RgbImage picture = fitPhoto(photo, settings, damage);
    stampPicture(picture, settings, logo);
    return picture;
}

RgbImage fitPhoto(PhotoSource &photo, const ComposeSettings &settings, QString *damage)
{
    // The preview is held to the same memory limit as a run.
    refuseAboveHardLimit(photo.path(), estimateDecodeBytes(photo, settings.maxSide));
    QString found;
    // The null pointer is what makes the loader refuse a damaged photo, so found stays empty
    // unless acceptDamaged is set.
    RgbImage picture = loadPicFitted(photo, settings.maxSide, settings.maxSide, settings.shrinkOnly,
                                     settings.acceptDamaged ? &found : nullptr);
    // Assigned even when found is empty, which clears words left from an earlier photo; if loading
    // throws, the caller's string is untouched.
    if (damage)
        *damage = found;
    return picture;
}

void stampLogo(RgbImage &picture, const ComposeSettings &settings, const Logo &logo)
{
    if (const auto stamped = logoOnPicture(picture.width, picture.height, settings, logo)) {
        const StampPlace &place = stamped->place;
        logo.drawInto(picture, place.x, place.y, place.width, place.height, settings.opacity);
    }
}

void stampPicture(RgbImage &picture, const ComposeSettings &settings, const Logo &logo)
{
    // Both steps draw into the picture itself, so trying another stamp needs a fresh copy of the
    // fitted picture.
    stampLogo(picture, settings, logo);
    stampText(picture, settings.text);
}

std::optional<LogoOnPicture> logoOnPicture(int imgW, int imgH, const ComposeSettings &settings, const Logo &logo)
{
    if (!logo.isPresent())
        return std::nullopt;
    const auto place = placeStamp(imgW, imgH, logo.width(), logo.height(), settings);
    if (!place)
        return std::nullopt;
    // An icon keeps its own size whatever its rectangle.
    const bool enlarged =
        logo.kind() != LogoKind::Icon && (place->width > logo.width() || place->height > logo.height());
    // One longer side is enough: a 100x50 logo placed at 120x50 counts as enlarged, at 100x50 it
    // does not.
    return LogoOnPicture{*place, enlarged};
}

} // namespace vindrel
