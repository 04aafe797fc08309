#pragma once

#include "pictures/rgbimage.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace vindrel {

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
        : width(w), height(h), blend(b), rgba(std::size_t(w) * std::size_t(h) * 4, 255) {}
    std::uint8_t *at(int x, int y) { return rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    const std::uint8_t *at(int x, int y) const { return rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
};

// Which of the three transparency rules a PNG logo follows.
enum class PngTransparency {
    None,    // drawn opaque
    Key,     // one colour (or grey level) leaves the photo visible, the rest is opaque
    Partial, // every pixel blended by its alpha or its palette entry's tRNS value
};

struct PngLogo {
    PngTransparency transparency = PngTransparency::None;
    LogoPixels pixels;
};

using GammaTable = std::array<std::uint8_t, 256>;

// Largest logo accepted; anything bigger is refused before memory is taken for it.
constexpr int kMaxLogoSide = 16384;
constexpr std::int64_t kMaxLogoPixels = 64 * 1000 * 1000;

// Throws Error when a logo of this size must be refused.
void checkLogoSize(std::int64_t width, std::int64_t height);

// The largest logo file read: a logo within the pixel limit stored without
// compression at 8 bytes a pixel (16-bit RGBA), with room for its headers.
constexpr std::int64_t kMaxLogoFileBytes = kMaxLogoPixels * 8 + (16 << 20);

// The whole content of a logo file; throws Error when it cannot be read, is
// not a regular file (it is never waited on) or is larger than kMaxLogoFileBytes.
QByteArray readLogoFile(const QString &path);

// Decodes a PNG file into the pixels its transparency rule draws. Throws
// Error for an unreadable, damaged or oversized file.
PngLogo loadPngLogo(const QString &path);

// The gamma table for a gAMA value g: identity for 0 (no or invalid chunk),
// otherwise entry i = round(255 * (i/255)^(1/(g/100000*2.2))), ties to even.
GammaTable gammaTable(std::uint32_t gama);

// Rounds to the nearest integer, halves to the even neighbour.
int roundHalfEven(double value);

// The two blend rules, on one channel: photo d, logo s, alpha (or tRNS value) a.
inline std::uint8_t blendAlpha(int s, int a, int d) { return std::uint8_t((s * a + 127 + d * (255 - a)) / 255); }
inline std::uint8_t blendPalette(int s, int a, int d) { return std::uint8_t((s * a + 255 + d * (255 - a)) >> 8); }

// The source column (or row) that target column u of a stretch from src to
// dst pixels samples: trunc(u / F) with F = dst / src as a double and the
// division in extended precision, kept within 0 .. src - 1.
int logoSourceIndex(std::int64_t u, std::int64_t dst, int src);

// Stretches the logo into the rectangle (x, y, x + dw, y + dh) of the target
// by nearest-neighbour sampling, blending by the logo's rule; the rectangle is
// normalised, an empty one draws nothing, and what falls outside is clipped.
void stretchLogo(const LogoPixels &logo, RgbImage &target, int x, int y, int dw, int dh);

// Draws the logo at its own size with its top-left corner at (x, y),
// blending by its rule and clipping to the target.
void placeLogo(const LogoPixels &logo, RgbImage &target, int x, int y);

} // namespace vindrel
