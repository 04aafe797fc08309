#pragma once

#include "base/rgbimage.h"
#include "pipeline/composesettings.h"
#include "pipeline/stamp.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vindrel {

// The text line stamped on a picture: laid out and drawn by Pango (through
// libvips) in a font fontconfig finds by its family name, with a soft shadow
// under it so that it reads on light and dark photos alike.

// Whether fontconfig knows a font of this family (names compared as
// fontconfig compares them, ignoring case).
bool isFontInstalled(const QString &family);

// The families of the installed fonts, as fontconfig names them first, sorted.
QStringList installedFontFamilies();

// Throws Error (reason missing) naming the family when no font of it is
// installed: the text is never drawn in another font in its place.
void checkTextFont(const QString &family);

// The characters of text (blanks aside) that the family's regular font has
// no glyph for, each once, in their order; Pango draws those in another
// font that has them. All of them when the family is not installed.
QString charactersWithoutGlyph(const QString &family, const QString &text);

// The line with every "{year}" replaced by the year.
QString expandTextLine(const QString &line, int year);

// The year "{year}" stands for in a run started now: the current year, or
// the year of SOURCE_DATE_EPOCH (seconds since 1970, UTC) when that is set,
// so that a run can be repeated byte for byte.
int yearOfRun();

// A colour as "#RRGGBB" (hexadecimal, either case) into 0xRRGGBB; nullopt
// for anything else.
std::optional<unsigned> parseColour(const QString &text);
// 0xRRGGBB as "#RRGGBB".
QString colourText(unsigned colour);

// The text line ready to draw: the glyphs in the text's colour over its
// shadow, each with its own alpha, and the glyphs' box, by which the line
// is placed (the shadow reaches a little beyond it).
struct TextPicture {
    LogoPixels glyphs; // the inked box of the line
    LogoPixels shadow;
    int shadowX = 0, shadowY = 0; // the shadow's top-left corner from the glyphs' one
};

// The font's pixel size for a picture of this size: size percent of the
// longest side, rounded half to even, at least 1.
int textPixelSize(int size, int imgW, int imgH);

// Lays out and draws the line at pixelSize. Throws Error when the font is
// not installed or the text cannot be drawn.
TextPicture renderTextLine(const TextStampSettings &settings, int pixelSize);

// Where the text's box goes on an imgW x imgH picture; nullopt when nothing
// is stamped (no line, or no place).
std::optional<StampPlace> placeText(int imgW, int imgH, int boxW, int boxH, const TextStampSettings &settings);

// Stamps the text line onto the picture at its place, at its opacity; does
// nothing for an empty line. Throws Error as renderTextLine does.
void stampText(RgbImage &picture, const TextStampSettings &settings);

} // namespace vindrel
