#pragma once

#include <QString>

namespace vindrel {

// The places a stamp can go: the four corners (their numbers are the ones
// the settings file has always stored), the middles of the four edges and
// the centre. Any other number places nothing.
enum StampPlaceIndex {
    kTopLeft = 0,
    kTopRight = 1,
    kBottomRight = 2,
    kBottomLeft = 3,
    kTop = 4,
    kBottom = 5,
    kLeft = 6,
    kRight = 7,
    kCentre = 8,
};
inline constexpr int kStampPlaceCount = 9;

// What the logo's size is a percentage of.
enum class SizeBasis {
    EachSide, // a box of that percentage of the picture's width and of its height
    LongSide, // a square of that percentage of the picture's longest side
};

// What margins are counted in.
enum class MarginUnit {
    Pixels,
    LongSidePercent, // percent of the picture's longest side
};

// The font the text line is drawn in when none is chosen; it covers Latin,
// Cyrillic and Greek (Debian's fonts-dejavu-core).
inline const QString kDefaultTextFont = QStringLiteral("DejaVu Sans");

// A line of text stamped on the picture, with its own place and margins.
struct TextStampSettings {
    QString line;                    // as drawn ({year} already expanded); empty: no text
    QString font = kDefaultTextFont; // a font family fontconfig knows
    int size = 3;                    // the font's pixel size in percent of the longest side
    unsigned colour = 0xFFFFFF;      // 0xRRGGBB
    int opacity = 100;               // percent
    int place = kBottomRight;        // a StampPlaceIndex; anything else: no text
    int marginX = 2;
    int marginY = 2;
    MarginUnit marginUnit = MarginUnit::LongSidePercent;

    bool operator==(const TextStampSettings &) const = default;
};

// What a composition reads from the settings at the moment it runs. With the
// members after shrinkOnly at their defaults, the stamp is the one the
// program has always drawn.
struct ComposeSettings {
    int maxSide = 64;        // the fitted picture's longest side
    int zoom = 1;            // logo size in percent (of each side, or of the longest side)
    int marginX = 0;         // from the edge the place faces at the side; any integer
    int marginY = 0;         // from the edge the place faces at the top or bottom; any integer
    int place = kTopRight;   // a StampPlaceIndex; anything else: no logo stamped
    bool shrinkOnly = false; // a photo already within maxSide keeps its size
    // A photo its decoder reports as damaged is composed from what the decoder
    // gives (see loadPicFitted) instead of being refused.
    bool acceptDamaged = false;
    SizeBasis sizeBasis = SizeBasis::EachSide;
    MarginUnit marginUnit = MarginUnit::Pixels;
    int opacity = 100; // the logo's opacity in percent, over its own transparency
    TextStampSettings text = {};

    bool operator==(const ComposeSettings &) const = default;
};

} // namespace vindrel
