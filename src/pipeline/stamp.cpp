#include "pipeline/stamp.h"

#include <algorithm>
#include <array>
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

// The alphas of a logo drawn at an opacity below 100: a pixel of alpha a is drawn with alphas[a].
using AlphaTable = std::array<std::uint8_t, 256>;

AlphaTable alphaTable(int opacity)
{
    AlphaTable table;
    for (int a = 0; a < 256; ++a)
        table[std::size_t(a)] = std::uint8_t(alphaAtOpacity(a, opacity));
    return table;
}

// One row. Without a table the rule takes the logo's own alpha (Opaque none);
// with one, Opaque draws like Alpha with alpha 255 scaled by it.
template <LogoBlend Rule>
void blendRow(std::uint8_t *out, const std::uint8_t *logoRow, const std::vector<int> &columns, const AlphaTable *alphas)
{
    for (const int column : columns) {
        const std::uint8_t *s = logoRow + std::size_t(column) * 4;
        const int a = !alphas ? s[3] : (*alphas)[Rule == LogoBlend::Opaque ? 255 : s[3]];
        for (int c = 0; c < 3; ++c) {
            if constexpr (Rule == LogoBlend::Palette)
                out[c] = blendPalette(s[c], a, out[c]);
            else if (Rule == LogoBlend::Alpha || alphas)
                out[c] = blendAlpha(s[c], a, out[c]);
            else
                out[c] = s[c];
        }
        out += 3;
    }
}

// Draws the visible part of the rectangle, target pixel (start + offset)
// taking logo pixel (columns[..], rows[..]).
void drawSampled(const LogoPixels &logo, RgbImage &target, const Axis &across, const Axis &down,
                 const std::vector<int> &columns, const std::vector<int> &rows, int opacity)
{
    // At full opacity the rules are the logo's own, untouched.
    const std::optional<AlphaTable> alphas =
        opacity < 100 ? std::optional<AlphaTable>(alphaTable(std::max(opacity, 0))) : std::nullopt;
    const AlphaTable *table = alphas ? &*alphas : nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int ty = int(down.start + down.first + std::int64_t(i));
        std::uint8_t *out = target.at(int(across.start + across.first), ty);
        const std::uint8_t *logoRow = logo.at(0, rows[i]);
        switch (logo.blend) {
        case LogoBlend::Opaque: blendRow<LogoBlend::Opaque>(out, logoRow, columns, table); break;
        case LogoBlend::Alpha: blendRow<LogoBlend::Alpha>(out, logoRow, columns, table); break;
        case LogoBlend::Palette: blendRow<LogoBlend::Palette>(out, logoRow, columns, table); break;
        }
    }
}

// The longest side of a picture, as the sizes in percent of it count it.
long double longSide(int imgW, int imgH)
{
    return static_cast<long double>(std::max(imgW, imgH));
}

// Kept where a stamp that far out is clipped away anyway, and an int holds it.
int pinned(std::int64_t value)
{
    return int(std::clamp<std::int64_t>(value, -(1 << 30), 1 << 30));
}

// The offset of a w-long stamp on an edge of length extent: from the near
// edge, from the far one, or centred (halves rounded down).
enum class Along { Near, Far, Middle };

std::int64_t offsetAlong(Along along, int extent, int w, int margin)
{
    switch (along) {
    case Along::Near: return margin;
    case Along::Far: return std::int64_t(extent) - w - margin;
    case Along::Middle: break;
    }
    const std::int64_t room = std::int64_t(extent) - w;
    return room >= 0 ? room / 2 : -((-room + 1) / 2);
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

Size logoBox(int imgW, int imgH, int zoom, SizeBasis basis)
{
    if (basis == SizeBasis::LongSide) {
        const int side = roundHalfEven(zoom * (longSide(imgW, imgH) / 100));
        return {side, side};
    }
    return {roundHalfEven(zoom * (static_cast<long double>(imgW) / 100)),
            roundHalfEven(zoom * (static_cast<long double>(imgH) / 100))};
}

int marginPixels(int margin, MarginUnit unit, int imgW, int imgH)
{
    if (unit == MarginUnit::Pixels)
        return margin;
    const long double exact = margin * (longSide(imgW, imgH) / 100);
    return roundHalfEven(std::clamp<long double>(exact, -(1 << 30), 1 << 30));
}

std::optional<StampPlace> placeRect(int imgW, int imgH, int w, int h, int place, int marginX, int marginY)
{
    struct Rule {
        Along across, down;
    };
    // By place number: the corners, then the middles of the top, bottom, left and right edges, the centre.
    static constexpr Rule rules[kStampPlaceCount] = {
        {Along::Near, Along::Near},   {Along::Far, Along::Near},    {Along::Far, Along::Far},
        {Along::Near, Along::Far},    {Along::Middle, Along::Near}, {Along::Middle, Along::Far},
        {Along::Near, Along::Middle}, {Along::Far, Along::Middle},  {Along::Middle, Along::Middle},
    };
    if (place < 0 || place >= kStampPlaceCount)
        return std::nullopt;
    const Rule &rule = rules[place];
    // In 64 bits: margins may be any 32-bit number.
    return StampPlace{pinned(offsetAlong(rule.across, imgW, w, marginX)),
                      pinned(offsetAlong(rule.down, imgH, h, marginY)), w, h};
}

std::optional<StampPlace> placeStamp(int imgW, int imgH, int logoW, int logoH, const ComposeSettings &s)
{
    if (s.place < 0 || s.place >= kStampPlaceCount || logoW <= 0 || logoH <= 0)
        return std::nullopt;
    const Size box = logoBox(imgW, imgH, s.zoom, s.sizeBasis);
    // A box that rounds to nothing (tiny pictures at 1 %) stamps nothing.
    if (box.width <= 0 || box.height <= 0)
        return std::nullopt;
    const Size fitted = fitToBox(logoW, logoH, box.width, box.height);
    return placeRect(imgW, imgH, fitted.width, fitted.height, s.place,
                     marginPixels(s.marginX, s.marginUnit, imgW, imgH),
                     marginPixels(s.marginY, s.marginUnit, imgW, imgH));
}

int logoSourceIndex(std::int64_t u, std::int64_t dst, int src)
{
    const double scale = double(dst) / double(src);
    const long double exact = static_cast<long double>(u) / static_cast<long double>(scale);
    return int(std::clamp<long double>(std::trunc(exact), 0.0L, static_cast<long double>(src - 1)));
}

void stretchLogo(const LogoPixels &logo, RgbImage &target, int x, int y, int dw, int dh, int opacity)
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
    drawSampled(logo, target, across, down, columns, rows, opacity);
}

void placeLogo(const LogoPixels &logo, RgbImage &target, int x, int y, int opacity)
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
    drawSampled(logo, target, across, down, columns, rows, opacity);
}

} // namespace vindrel
