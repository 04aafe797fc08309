#pragma once

#include "pipeline/stamp.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace vindrel {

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

} // namespace vindrel
