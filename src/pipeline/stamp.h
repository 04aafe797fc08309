#pragma once

#include "base/rgbimage.h"
#include "pictures/fit.h"
#include "pipeline/composesettings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vindrel {

// The stamp: where a logo goes on a picture and how its pixels are drawn
// there, for every kind of logo.

// Rounds to the nearest integer, halves to the even neighbour.
int roundHalfEven(long double value);

// The stamp rectangle in picture pixels; it may reach outside the picture.
struct StampPlace {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const StampPlace &, const StampPlace &) = default;
};

// The logo box: zoom percent of each side (rounded half to even), or a
// square of zoom percent of the longest side, so that portrait and landscape
// pictures of one longest side get the same box.
Size logoBox(int imgW, int imgH, int zoom, SizeBasis basis);

// A margin in pixels: as given, or that percent of the longest side (rounded
// half to even); kept within +-2^30 (a stamp that far out is clipped away).
int marginPixels(int margin, MarginUnit unit, int imgW, int imgH);

// Where a w x h stamp goes on an imgW x imgH picture at place: a corner or an
// edge's middle is taken at the margins from the edges it faces (marginX from
// the left or right edge, marginY from the top or bottom one); along an edge
// and at the centre it is centred (halves rounded down). nullopt for a
// number that names no place.
std::optional<StampPlace> placeRect(int imgW, int imgH, int w, int h, int place, int marginX, int marginY);

// Where a logoW x logoH logo goes on an imgW x imgH picture: the logo is
// fitted into its box like a photo into its box, and placed with the margins.
// Nothing is stamped (nullopt) when the box or the logo has no width or
// height, or when no place is chosen.
std::optional<StampPlace> placeStamp(int imgW, int imgH, int logoW, int logoH, const ComposeSettings &settings);

// How the colours of a decoded logo meet the photo under it (d the photo's
// channel, s the logo's, a the logo pixel's fourth byte).
enum class LogoBlend {
    Opaque,  // d := s; the fourth byte is ignored
    Alpha,   // d := (s*a + 127 + d*(255 - a)) div 255
    Palette, // d := (s*a + 255 + d*(255 - a)) shr 8, a being the palette entry's tRNS value
};

// A decoded logo ready to draw: rows top first, four bytes a pixel (R, G, B,
// then alpha), colours final (gamma already applied where the kind wants it).
struct LogoPixels {
    int width = 0;
    int height = 0;
    LogoBlend blend = LogoBlend::Opaque;
    std::vector<std::uint8_t> rgba;

    LogoPixels() = default;
    LogoPixels(int w, int h, LogoBlend b)
        : width(w), height(h), blend(b), rgba(std::size_t(w) * std::size_t(h) * 4, 255)
    {
    }
    std::uint8_t *at(int x, int y) { return rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    const std::uint8_t *at(int x, int y) const
    {
        return rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

// The two blend rules, on one channel: photo d, logo s, alpha (or tRNS value) a.
inline std::uint8_t blendAlpha(int s, int a, int d)
{
    return std::uint8_t((s * a + 127 + d * (255 - a)) / 255);
}
inline std::uint8_t blendPalette(int s, int a, int d)
{
    return std::uint8_t((s * a + 255 + d * (255 - a)) >> 8);
}

// The source column (or row) that target column u of a stretch from src to
// dst pixels samples: trunc(u / F) with F = dst / src as a double and the
// division in extended precision, kept within 0 .. src - 1.
int logoSourceIndex(std::int64_t u, std::int64_t dst, int src);

// Stretches the logo into the rectangle (x, y, x + dw, y + dh) of the target
// by nearest-neighbour sampling, blending by the logo's rule; the rectangle is
// normalised, an empty one draws nothing, and what falls outside is clipped.
// Below 100, opacity (percent) scales every pixel's alpha (255 for an opaque
// logo) to round(a * opacity / 100) before the rule is applied.
void stretchLogo(const LogoPixels &logo, RgbImage &target, int x, int y, int dw, int dh, int opacity = 100);

// Draws the logo at its own size with its top-left corner at (x, y),
// blending by its rule at the opacity and clipping to the target.
void placeLogo(const LogoPixels &logo, RgbImage &target, int x, int y, int opacity = 100);

// The alpha a pixel of alpha a is drawn with at this opacity (1 to 100).
inline int alphaAtOpacity(int a, int opacity)
{
    return (a * opacity + 50) / 100;
}

} // namespace vindrel
