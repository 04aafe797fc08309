#include "pipeline/stamp.h"

#include "pictures/fit.h"

#include <algorithm>
#include <cmath>

namespace vindrel {

namespace {

// One axis of a target rectangle: where it starts and how long it is once
// normalised, and the offsets [first, last) along it that lie in the target.
struct Axis {
    std::int64_t start;
    std::int64_t length;
    std::int64_t first;
    std::int64_t last;
};

Axis clipAxis(int origin, std::int64_t extent, int limit)
{
    std::int64_t start = origin;
    if (extent < 0) {
        start += extent;
        extent = -extent;
    }
    const std::int64_t first = std::max<std::int64_t>(0, -start);
    const std::int64_t last = std::min<std::int64_t>(extent, std::int64_t(limit) - start);
    return {start, extent, first, std::max(first, last)};
}

template <LogoBlend Rule> void blendRow(std::uint8_t *out, const std::uint8_t *logoRow, const std::vector<int> &columns)
{
    for (const int column : columns) {
        const std::uint8_t *s = logoRow + std::size_t(column) * 4;
        for (int c = 0; c < 3; ++c) {
            if constexpr (Rule == LogoBlend::Opaque)
                out[c] = s[c];
            else if constexpr (Rule == LogoBlend::Alpha)
                out[c] = blendAlpha(s[c], s[3], out[c]);
            else
                out[c] = blendPalette(s[c], s[3], out[c]);
        }
        out += 3;
    }
}

// Draws the visible part of the rectangle, target pixel (start + offset)
// taking logo pixel (columns[..], rows[..]).
void drawSampled(const LogoPixels &logo, RgbImage &target, const Axis &across, const Axis &down,
                 const std::vector<int> &columns, const std::vector<int> &rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int ty = int(down.start + down.first + std::int64_t(i));
        std::uint8_t *out = target.at(int(across.start + across.first), ty);
        const std::uint8_t *logoRow = logo.at(0, rows[i]);
        switch (logo.blend) {
        case LogoBlend::Opaque: blendRow<LogoBlend::Opaque>(out, logoRow, columns); break;
        case LogoBlend::Alpha: blendRow<LogoBlend::Alpha>(out, logoRow, columns); break;
        case LogoBlend::Palette: blendRow<LogoBlend::Palette>(out, logoRow, columns); break;
        }
    }
}

} // namespace

int roundHalfEven(long double value)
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

std::optional<StampPlace> placeStamp(int imgW, int imgH, int logoW, int logoH, const ComposeSettings &s)
{
    if (s.corner < 0 || s.corner > 3 || logoW <= 0 || logoH <= 0)
        return std::nullopt;
    const int boxW = roundHalfEven(s.zoom * (static_cast<long double>(imgW) / 100));
    const int boxH = roundHalfEven(s.zoom * (static_cast<long double>(imgH) / 100));
    // A box that rounds to nothing (tiny pictures at 1 %) stamps nothing.
    if (boxW <= 0 || boxH <= 0)
        return std::nullopt;
    const Size fitted = fitToBox(logoW, logoH, boxW, boxH);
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

int logoSourceIndex(std::int64_t u, std::int64_t dst, int src)
{
    const double scale = double(dst) / double(src);
    const long double exact = static_cast<long double>(u) / static_cast<long double>(scale);
    return int(std::clamp<long double>(std::trunc(exact), 0.0L, static_cast<long double>(src - 1)));
}

void stretchLogo(const LogoPixels &logo, RgbImage &target, int x, int y, int dw, int dh)
{
    if (logo.width <= 0 || logo.height <= 0 || target.isEmpty())
        return;
    const Axis across = clipAxis(x, dw, target.width);
    const Axis down = clipAxis(y, dh, target.height);
    std::vector<int> columns, rows;
    columns.reserve(std::size_t(across.last - across.first));
    for (std::int64_t u = across.first; u < across.last; ++u)
        columns.push_back(logoSourceIndex(u, across.length, logo.width));
    rows.reserve(std::size_t(down.last - down.first));
    for (std::int64_t v = down.first; v < down.last; ++v)
        rows.push_back(logoSourceIndex(v, down.length, logo.height));
    drawSampled(logo, target, across, down, columns, rows);
}

void placeLogo(const LogoPixels &logo, RgbImage &target, int x, int y)
{
    if (logo.width <= 0 || logo.height <= 0 || target.isEmpty())
        return;
    const Axis across = clipAxis(x, logo.width, target.width);
    const Axis down = clipAxis(y, logo.height, target.height);
    std::vector<int> columns, rows;
    for (std::int64_t u = across.first; u < across.last; ++u)
        columns.push_back(int(u));
    for (std::int64_t v = down.first; v < down.last; ++v)
        rows.push_back(int(v));
    drawSampled(logo, target, across, down, columns, rows);
}

} // namespace vindrel
