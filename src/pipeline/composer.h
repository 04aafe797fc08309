#pragma once

#include "pictures/rgbimage.h"

#include <QString>
#include <optional>

namespace vindrel {

class Logo;

// What a composition reads from the settings at the moment it runs.
struct ComposeSettings {
    int maxSide = 64;  // the fitted picture's longest side
    int zoom = 1;      // logo size in percent of the picture
    int marginX = 0;   // from the chosen corner's side edge; any integer
    int marginY = 0;   // from the chosen corner's top or bottom edge; any integer
    int corner = 1;    // 0 top left, 1 top right, 2 bottom right, 3 bottom left; anything else: no stamp
};

// The stamp rectangle in picture pixels; it may reach outside the picture.
struct StampPlace {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const StampPlace &, const StampPlace &) = default;
};

// Rounds to the nearest integer, halves to even.
int RoundHalfEven(long double value);

// Where a logoW x logoH logo goes on an imgW x imgH picture: the logo box is
// zoom percent of each side (rounded half to even), the logo is fitted into
// it like a photo into its box, and placed at the corner with the margins.
// Nothing is stamped (nullopt) when the box or the logo has no width or
// height, or when no corner is chosen.
std::optional<StampPlace> PlaceStamp(int imgW, int imgH, int logoW, int logoH, const ComposeSettings &settings);

// Composes the output picture of one photo: fitted to the maximum side, with
// the logo (if present) stamped by its kind's rule. Throws Error when the
// photo cannot be read. This is the picture the preview shows and a run saves.
RgbImage ComposePicture(const QString &path, const ComposeSettings &settings, const Logo &logo);

} // namespace vindrel
