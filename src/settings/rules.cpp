/*
 * Turns the stored settings into what a run composes and how it codes its files: sizes, opacities,
 * quality and cap are clamped, choices out of range fall back, and margins pass through unchanged.
 * composeSettingsFrom builds the picture side, with the text line from textSettingsFrom, and
 * fileCodingFrom the file side; neither reports a bad value. logoPlaceOf and setLogoPlace read and
 * write one encoding, a place spread over Position and Place, and have to change together.
 */
#include "settings/rules.h"

#include "pipeline/textstamp.h"

#include <iterator>

namespace vindrel {

bool isNameSuffix(const QString &text)
{
    return !text.contains(u'/') && !text.contains(QChar(0));
}

namespace {

MarginUnit marginUnitOf(int stored, int fallback)
{
    // A stored 1 is percent and 0 is pixels; a 2 reads as the fallback.
    return choiceOrDefault(stored, 2, fallback) == 1 ? MarginUnit::LongSidePercent : MarginUnit::Pixels;
}

TextStampSettings textSettingsFrom(const Settings &settings, int year)
{
    static const Settings defaults;
    TextStampSettings text;
    text.line = expandTextLine(settings.text, year);
    if (!settings.textFont.isEmpty())
        text.font = settings.textFont;
    text.size = kTextSizeRange.clamp(settings.textSize);
    // The default colour is parsed and dereferenced on each call, even when the stored one is
    // good, so it must itself be a valid #RRGGBB.
    text.colour = parseColour(settings.textColour).value_or(*parseColour(defaults.textColour));
    text.opacity = kOpacityRange.clamp(settings.textOpacity);
    text.place = choiceOrDefault(settings.textPlace, kStampPlaceCount, defaults.textPlace);
    text.marginX = settings.textMarginX;
    text.marginY = settings.textMarginY;
    text.marginUnit = marginUnitOf(settings.textMarginUnit, defaults.textMarginUnit);
    return text;
}

} // namespace

int logoPlaceOf(const Settings &settings)
{
    // Place 6 with Position 2 gives 6; Place 2 with Position 1 gives 1.
    if (settings.place >= kCornerCount && settings.place < kStampPlaceCount)
        return settings.place;
    return cornerOrNone(settings.position);
}

void setLogoPlace(Settings &settings, int place)
{
    const bool middle = place >= kCornerCount && place < kStampPlaceCount;
    settings.position = middle ? -1 : place;
    // A corner puts Place back to its default, or an earlier middle would still win in
    // logoPlaceOf.
    settings.place = middle ? place : Settings().place;
}

ComposeSettings composeSettingsFrom(const Settings &settings, int year)
{
    static const Settings defaults;
    ComposeSettings compose;
    compose.maxSide = kMaxSideRange.clamp(settings.widthHeight);
    compose.zoom = kLogoSizeRange.clamp(settings.zoom);
    compose.marginX = settings.marginX;
    compose.marginY = settings.marginY;
    compose.place = logoPlaceOf(settings);
    compose.shrinkOnly = settings.shrinkOnly;
    compose.acceptDamaged = settings.acceptDamaged;
    compose.sizeBasis =
        choiceOrDefault(settings.logoSizeOf, 2, defaults.logoSizeOf) == 1 ? SizeBasis::LongSide : SizeBasis::EachSide;
    compose.marginUnit = marginUnitOf(settings.marginUnit, defaults.marginUnit);
    compose.opacity = kOpacityRange.clamp(settings.logoOpacity);
    compose.text = textSettingsFrom(settings, year);
    return compose;
}

ComposeSettings composeSettingsFrom(const Settings &settings)
{
    return composeSettingsFrom(settings, yearOfRun());
}

FileCoding fileCodingFrom(const Settings &settings)
{
    FileCoding coding;
    coding.jpeg.quality = kQualityRange.clamp(settings.quality);
    coding.jpeg.optimize = settings.optimize;
    coding.jpeg.progressive = settings.progressive;
    coding.maxKB = kMaxKBRange.clamp(settings.maxKB);
    const int metadata = settings.metadata;
    // Checked before the cast, so that the result can index kMetadataNames.
    coding.metadata.kept =
        metadata >= 0 && metadata < int(std::size(kMetadataNames)) ? MetadataKept(metadata) : MetadataKept::None;
    coding.metadata.artist = settings.artist;
    coding.metadata.copyright = settings.copyright;
    return coding;
}

QString applicationTitle()
{
    const QString version = QStringLiteral(VINDREL_VERSION);
    // A version "2.5.1" gives "2.5".
    return QStringLiteral("Vindrel v") + version.section(u'.', 0, 1);
}

} // namespace vindrel
