#include "pipeline/composer.h"

#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pipeline/decodecost.h"
#include "pipeline/logo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vindrel {

int RoundHalfEven(long double value)
{
    // nearbyint follows the current rounding mode, which is to-nearest-even
    // unless someone changed it; say so explicitly with remainder arithmetic.
    const long double floorValue = std::floor(value);
    const long double fraction = value - floorValue;
    long double result = floorValue;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(floorValue, 2.0L) != 0))
        result += 1;
    return int(result);
}

std::optional<StampPlace> PlaceStamp(int imgW, int imgH, int logoW, int logoH, const ComposeSettings &s)
{
    if (s.corner < 0 || s.corner > 3 || logoW <= 0 || logoH <= 0)
        return std::nullopt;
    const int boxW = RoundHalfEven(s.zoom * (static_cast<long double>(imgW) / 100));
    const int boxH = RoundHalfEven(s.zoom * (static_cast<long double>(imgH) / 100));
    // A box that rounds to nothing (tiny pictures at 1 %) stamps nothing.
    if (boxW <= 0 || boxH <= 0)
        return std::nullopt;
    const Size fitted = FitToBox(logoW, logoH, boxW, boxH);
    StampPlace place{0, 0, fitted.width, fitted.height};
    const bool right = s.corner == 1 || s.corner == 2;
    const bool bottom = s.corner == 2 || s.corner == 3;
    // In 64 bits: margins may be any 32-bit number. A stamp that far out is
    // clipped away anyway, so pinning it just outside changes nothing drawn.
    const auto pin = [](std::int64_t v) { return int(std::clamp<std::int64_t>(v, -(1 << 30), 1 << 30)); };
    place.x = pin(right ? std::int64_t(imgW) - fitted.width - s.marginX : s.marginX);
    place.y = pin(bottom ? std::int64_t(imgH) - fitted.height - s.marginY : s.marginY);
    return place;
}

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
