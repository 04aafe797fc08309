#pragma once

#include "pipeline/batchexport.h"
#include "pipeline/composer.h"
#include "settings/settingsfile.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>

namespace vindrel {

// The rules the window and vindrel-batch share, so that the same settings
// give the same pictures in both.

// An inclusive range of a numeric setting.
struct IntRange {
    int min;
    int max;
    constexpr int clamp(qint64 value) const { return int(std::clamp<qint64>(value, min, max)); }
};

// The maximum side of a fitted photo, in pixels.
inline constexpr IntRange kMaxSideRange{64, 8000};
// The logo's size, in percent of the picture.
inline constexpr IntRange kLogoSizeRange{1, 100};
// The JPEG files' quality.
inline constexpr IntRange kQualityRange{kMinJpegQuality, kMaxJpegQuality};
// The size cap, in KiB; 0 is no cap.
inline constexpr IntRange kMaxKBRange{0, 999999};
// The logo's and the text's opacity, in percent.
inline constexpr IntRange kOpacityRange{1, 100};
// The text's size, in percent of the picture's longest side.
inline constexpr IntRange kTextSizeRange{1, 20};

// The settings file, looked for in the settings folder (the window) or the
// current folder (vindrel-batch).
inline const QString kSettingsFileName = QStringLiteral("Config.ini");
// What goes between a photo's name and its extension when nothing else is
// given: the window's suffix field is never stored and starts with it.
inline const QString kDefaultSuffix = QStringLiteral("_");

// Whether text may be a suffix: it is part of a file's name, so it holds
// no "/" (which would make the name a path, and could lead the output out of
// the photo's folder, as "/../x" does) and no NUL (which ends a name).
bool isNameSuffix(const QString &text);

// The number of corners a logo can go to (0 top left, 1 top right, 2 bottom
// right, 3 bottom left): the places Logo/Position stores.
inline constexpr int kCornerCount = 4;
// A corner as stored or chosen, or -1 (no corner, nothing stamped) for any
// other number.
constexpr int cornerOrNone(int corner)
{
    return corner >= 0 && corner < kCornerCount ? corner : -1;
}

// Where the logo goes by these settings: Logo/Place when it names an edge's
// middle or the centre (4 to 8), otherwise Logo/Position's corner, or -1
// (nothing stamped), so that a file without Logo/Place reads as it always has.
int logoPlaceOf(const Settings &settings);
// Sets the logo's place (0 to 8, or -1 for none) into Position and Place:
// a corner (or none) into Position alone, any other place into Place, with
// Position -1.
void setLogoPlace(Settings &settings, int place);

// A choice stored as a number (the text's place, what the logo's size or
// the margins count in): one it does not know reads as the default.
constexpr int choiceOrDefault(int value, int count, int fallback)
{
    return value >= 0 && value < count ? value : fallback;
}

// What a run composes from these settings (the window's controls, or the
// settings file with vindrel-batch's options over it): the side and the logo
// size are clamped into their ranges, a number that names no corner stamps
// nothing; "{year}" in the text line is the year given (yearOfRun() in a run).
ComposeSettings composeSettingsFrom(const Settings &settings, int year);
// The same with the year of a run started now.
ComposeSettings composeSettingsFrom(const Settings &settings);

// How these settings code each file: the quality and the cap brought into
// their ranges, a metadata choice that names none taken as none; the
// author's and rights texts are used as they stand.
FileCoding fileCodingFrom(const Settings &settings);

// The window's caption when nothing is under way: "Vindrel v" and the
// build's major and minor version.
QString applicationTitle();

} // namespace vindrel
