/*
 * Holds one table, kFields, that ties each settings key to its member in Settings and, where it
 * has them, to its window control and command-line option. An option's text goes to the row's read
 * function, which writes the member or throws OptionValueError; the row's shown function goes the
 * other way and gives the default as text, mostly after composeSettingsFrom or fileCodingFrom has
 * brought it into range. The functions after the table hand out its rows, look up a choice and
 * compare a member with its default. Readers write straight into the Settings passed in, so
 * options that touch the same members take effect in the order they are read.
 */
#include "settings/settingfields.h"

#include "base/process.h"
#include "pipeline/textstamp.h"
#include "settings/spinnumber.h"

#include <QStringList>

#include <algorithm>

namespace vindrel {

namespace {

// ---- Reading an option's value

// Numbers are read as the window's fields read them, hexadecimal forms included.
int numberValue(const QString &option, const QString &value)
{
    const std::optional<int> number = parseSpinNumber(value);
    // For margins in percent the sign is already cut off by readMarginPair, so the message quotes
    // the number part alone.
    if (!number)
        throw OptionValueError(QStringLiteral("%1: not a number: '%2'").arg(option, value));
    return *number;
}

// A number outside the row's range is refused (the settings file's is brought into it instead).
void readNumber(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    const int number = numberValue(option, value);
    // Both bounds are allowed: --text-size takes 20 and refuses 21. A row without a range accepts
    // whatever number was read. The check comes before the assignment, so a refused number leaves
    // the setting as it was.
    if (field.range && (number < field.range->min || number > field.range->max))
        throw OptionValueError(QStringLiteral("%1: %2 is out of range (%3 to %4)")
                                   .arg(option, value)
                                   .arg(field.range->min)
                                   .arg(field.range->max));
    settings.*field.number = number;
}

// Any text is accepted, an empty one included, so this reader cannot fail and needs no option name
// for a message. An empty logo or text line is then shown as "none".
void readText(const SettingField &field, Settings &settings, const QString &, const QString &value)
{
    settings.*field.text = value;
}

// A switch ignores its value and can only turn the flag on: when the settings already hold true,
// nothing given here turns it off again.
void readSwitch(const SettingField &field, Settings &settings, const QString &, const QString &)
{
    settings.*field.flag = true;
}

// One of names, by the name (in any case) or by its number.
std::optional<int> nameOrNumber(std::span<const char *const> names, const QString &value)
{
    // Names are tried first, and a name's position in the list is the number stored, so reordering
    // a name table would change what existing settings files mean. The whole name is compared; a
    // shortened form is no match.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (value.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    const std::optional<int> number = parseSpinNumber(value);
    // The number must be a position in the list: with two names 0 and 1 pass, while 2 and -1 are
    // refused rather than brought into range.
    if (number && *number >= 0 && *number < int(names.size()))
        return number;
    return std::nullopt;
}

// A place's name or its number: for the logo, a corner or another place; for the text, any.
std::optional<int> placeNumber(const QString &value)
{
    return nameOrNumber(kPlaceNames, value);
}

void readLogoPlace(const SettingField &, Settings &settings, const QString &option, const QString &value)
{
    // Negative numbers are refused by the lookup, so -1, which stands for no logo in the settings,
    // cannot be given through --corner.
    const std::optional<int> place = placeNumber(value);
    if (!place)
        throw OptionValueError(QStringLiteral("%1: not a place: '%2'").arg(option, value));
    // One option sets two members, so it goes through setLogoPlace instead of the row's own
    // pointer. "6" stores Position -1 and Place 6; a "2" read after it stores Position 2 and puts
    // Place back to its default, so the earlier place leaves no trace.
    setLogoPlace(settings, *place);
}

void readColour(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    // The parsed number is dropped: the setting is kept as text, which textSettingsFrom parses
    // again for the run.
    if (!parseColour(value))
        throw OptionValueError(QStringLiteral("%1: not a colour as #RRGGBB: '%2'").arg(option, value));
    // Upper case gives each colour one spelling, "#ff8000" becoming "#FF8000", which matters
    // because isAtDefault compares the texts exactly.
    settings.*field.text = value.toUpper();
}

// A font must be installed: drawn in another one the text would change without a word.
void readFont(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    if (!isFontInstalled(value))
        throw OptionValueError(
            QStringLiteral("%1: no font '%2' is installed (fc-list : family lists those that are)").arg(option, value));
    // Stored as typed, not as fontconfig spells it; the check above ignores case, so the two may
    // differ.
    settings.*field.text = value;
}

// Where a pair of margins and their unit are kept.
struct MarginMembers {
    // Pointers to members rather than values, so that one parser serves both the logo's and the
    // text's margins and writes into whichever Settings it is given. The unit is an int, 1 for
    // percent and 0 for pixels, as marginUnitOf reads it.
    int Settings::*x;
    int Settings::*y;
    int Settings::*unit;
};

// "X,Y" in pixels, or "X%,Y%" in percent of the longest side: both at once, in one unit.
void readMarginPair(const MarginMembers &members, Settings &settings, const QString &option, const QString &value)
{
    // The count catches a missing or extra comma: "5" gives one part and "1,2,3" three. An empty
    // part still counts, so "5," gets past this check and is left to numberValue.
    QStringList parts = value.split(u',');
    if (parts.size() != 2)
        throw OptionValueError(QStringLiteral("%1: expected X,Y or X%,Y%: '%2'").arg(option, value));
    // The first margin decides the unit and the second must agree, since one stored unit covers
    // both: "5%,10" is refused, because the 10 could not be kept as pixels beside a percentage.
    const bool percent = parts[0].endsWith(u'%');
    if (parts[1].endsWith(u'%') != percent)
        throw OptionValueError(
            QStringLiteral("%1: both margins in pixels or both in percent: '%2'").arg(option, value));
    if (percent) {
        // One sign is cut from each part and the rest has to be a number, so "5%%" reaches
        // numberValue as "5%".
        parts[0].chop(1);
        parts[1].chop(1);
    }
    // No range is checked here: negative margins are allowed, and composeSettingsFrom passes
    // margins on unclamped.
    settings.*members.x = numberValue(option, parts[0]);
    settings.*members.y = numberValue(option, parts[1]);
    // The unit is written in both cases: without the 0, "10,20" given over settings stored in
    // percent would be taken as 10% and 20%.
    settings.*members.unit = percent ? 1 : 0;
}

void readMargins(const SettingField &, Settings &settings, const QString &option, const QString &value)
{
    // The row is ignored because it names MarginX alone, while the option sets three members.
    readMarginPair({&Settings::marginX, &Settings::marginY, &Settings::marginUnit}, settings, option, value);
}

void readTextMargins(const SettingField &, Settings &settings, const QString &option, const QString &value)
{
    // These three members are separate from the logo's, so --margins leaves them alone and the two
    // stamps can use different units.
    readMarginPair({&Settings::textMarginX, &Settings::textMarginY, &Settings::textMarginUnit}, settings, option,
                   value);
}

// One of the row's choices, by name or number.
void readChoice(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    // The lookup uses the row's own list, so a row with this reader needs choices as well as a
    // number member; with an empty list it would refuse every value.
    const std::optional<int> choice = choiceOf(field, value);
    if (!choice) {
        QStringList names;
        for (const char *name : field.choices)
            names << QLatin1String(name);
        // The names in the message come from the table the value was checked against, for example
        // "each-side|long-side". All three arguments go in one arg call, so a "%1" typed in the
        // value is quoted as it is and not taken for a marker.
        throw OptionValueError(QStringLiteral("%1: expected %2: '%3'").arg(option, names.join(u'|'), value));
    }
    settings.*field.number = *choice;
}

// --suffix saves beside each photo; its text is no setting (the window never stores its suffix),
// but it must be a name, as in the window.
void readBesideSource(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    // Checked before the flag is set, so a refused suffix leaves the choice of output as it was.
    // An empty suffix passes.
    if (!isNameSuffix(value))
        throw OptionValueError(QStringLiteral("%1: a suffix is part of the file name and cannot hold '/' or NUL: '%2'")
                                   .arg(option, value));
    // The text itself is not stored here. savePath is left alone too, so a folder can remain in it
    // while selfPath is true, which is why shownOutputFolder looks at the flag first.
    settings.*field.flag = true;
}

// --out saves into the folder, absolute so that the lines and the report name every output in full.
void readOutputFolder(const SettingField &field, Settings &settings, const QString &, const QString &value)
{
    // An empty folder stays empty instead of being handed to absolutePath, so it can still be told
    // from a named one.
    settings.*field.text = value.isEmpty() ? value : absolutePath(value);
    // The row's pointer is savePath, so the flag is set by name. --suffix and --out both write it,
    // and the one read last decides its value.
    settings.selfPath = false;
}

// ---- The defaults --help shows: what a run composes from the settings

QString shownMaxSide(const Settings &settings)
{
    // Taken from the composed settings so that the value is shown after clamping: a stored
    // WidthHeight of 20000 appears as 8000.
    return QString::number(composeSettingsFrom(settings).maxSide);
}

QString shownLogo(const Settings &settings)
{
    // Read from the settings directly, since composeSettingsFrom carries no logo file over.
    return settings.logoFileName.isEmpty() ? QStringLiteral("none") : settings.logoFileName;
}

QString shownCorner(const Settings &settings)
{
    // A place below 0 has no name and must be caught before it is used as an index. It arises when
    // Position is outside 0 to 3 and Place names no middle.
    const int place = composeSettingsFrom(settings).place;
    return place < 0 ? QStringLiteral("none, no logo stamped") : QString(kPlaceNames[place]);
}

QString marginsText(int x, int y, MarginUnit unit)
{
    const QString percent = unit == MarginUnit::LongSidePercent ? QStringLiteral("%") : QString();
    // The sign goes in last and fills two markers: 5 and 7 in percent turn the pattern into
    // "5%3,7%3" and then "5%,7%". In pixels the empty string clears both markers. The result has
    // the form readMarginPair accepts.
    return QStringLiteral("%1%3,%2%3").arg(x).arg(y).arg(percent);
}

QString shownMargins(const Settings &settings)
{
    // One composed copy serves all three values, with an unknown unit already replaced by the
    // default.
    const ComposeSettings compose = composeSettingsFrom(settings);
    return marginsText(compose.marginX, compose.marginY, compose.marginUnit);
}

QString shownSizeOf(const Settings &settings)
{
    // Turns the enum back into the position of its name, the same 1 and 0 that composeSettingsFrom
    // reads from logoSizeOf.
    return kSizeOfNames[composeSettingsFrom(settings).sizeBasis == SizeBasis::LongSide ? 1 : 0];
}

QString shownLogoOpacity(const Settings &settings)
{
    // A stored 0 is shown as 1, since kOpacityRange starts there.
    return QString::number(composeSettingsFrom(settings).opacity);
}

QString shownText(const Settings &settings)
{
    // Read before expandTextLine has worked on it, so "{year}" is shown as written and not as a
    // number. The quotes tell a line that really says none from no line at all.
    return settings.text.isEmpty() ? QStringLiteral("none") : QStringLiteral("'%1'").arg(settings.text);
}

QString shownTextFont(const Settings &settings)
{
    // When no family is stored this shows the font TextStampSettings starts with, which
    // textSettingsFrom then leaves in place.
    return composeSettingsFrom(settings).text.font;
}

QString shownTextSize(const Settings &settings)
{
    // A stored 50 is shown as 20, the top of kTextSizeRange.
    return QString::number(composeSettingsFrom(settings).text.size);
}

QString shownTextColour(const Settings &settings)
{
    // The colour goes from text to number and back, so a stored one that does not parse is shown
    // as the default.
    return colourText(composeSettingsFrom(settings).text.colour);
}

QString shownTextOpacity(const Settings &settings)
{
    return QString::number(composeSettingsFrom(settings).text.opacity);
}

QString shownTextPlace(const Settings &settings)
{
    // There is no check for a negative place as in shownCorner: a number that names no place falls
    // back to the default here instead of meaning none. The default must therefore be a valid
    // index itself.
    return kPlaceNames[composeSettingsFrom(settings).text.place];
}

QString shownTextMargins(const Settings &settings)
{
    // The text part is copied out of the temporary result, so that three values come from a single
    // composition.
    const TextStampSettings text = composeSettingsFrom(settings).text;
    return marginsText(text.marginX, text.marginY, text.marginUnit);
}

QString shownLogoSize(const Settings &settings)
{
    return QString::number(composeSettingsFrom(settings).zoom);
}

QString shownSuffix(const Settings &)
{
    // The settings are ignored because they hold no suffix; this row's own member is the selfPath
    // flag.
    return kDefaultSuffix;
}

QString shownOutputFolder(const Settings &settings)
{
    return settings.selfPath ? QStringLiteral("none, beside each photo") : settings.savePath;
}

QString shownQuality(const Settings &settings)
{
    return QString::number(fileCodingFrom(settings).jpeg.quality);
}

QString shownMaxKB(const Settings &settings)
{
    // Compared after clamping, so a stored -5 becomes 0 and is shown as no cap as well.
    const int maxKB = fileCodingFrom(settings).maxKB;
    return maxKB == 0 ? QStringLiteral("0, no cap") : QString::number(maxKB);
}

QString shownMetadata(const Settings &settings)
{
    // The index needs no check, because fileCodingFrom has already turned a number outside the
    // table into None.
    return QString::fromLatin1(kMetadataNames[int(fileCodingFrom(settings).metadata.kept)]);
}

// An overload for plain texts, used for the author and the rights. The --text row names shownText
// as well, but gets the overload that takes Settings, chosen by the type of the pointer it fills.
QString shownText(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("none") : text;
}

QString shownArtist(const Settings &settings)
{
    return shownText(settings.artist);
}

QString shownCopyright(const Settings &settings)
{
    return shownText(settings.copyright);
}

// In the order the keys are written. The last folders of the dialogs have no
// control (the window keeps them) and no option.
const SettingField kFields[] = {
    {.section = "Open", .key = "LastPathDir", .text = &Settings::lastPathDir},
    {.section = "Open", .key = "LastPathSave", .text = &Settings::lastPathSave},
    {.section = "Resize",
     .key = "WidthHeight",
     .number = &Settings::widthHeight,
     .control = ControlKind::Spin,
     .controlName = "maxSideField",
     .range = &kMaxSideRange,
     .option = {.name = "max-side",
                .valueName = "N",
                .help = "maximum side",
                .place = 10,
                .read = readNumber,
                .shown = shownMaxSide}},
    {.section = "Logo",
     .key = "FileName",
     .text = &Settings::logoFileName,
     .control = ControlKind::Text,
     .controlName = "logoPathEdit",
     .option = {.name = "logo",
                .valueName = "FILE",
                .help = "logo picture",
                .place = 30,
                .read = readText,
                .shown = shownLogo,
                .opposite = "no-logo",
                .oppositeHelp = "no logo"}},
    {.section = "Logo",
     .key = "Position",
     .number = &Settings::position,
     .control = ControlKind::Corner,
     .controlName = "cornerBox",
     .option = {.name = "corner",
                .valueName = "C",
                .help = "the logo's place: top-left, top-right, bottom-right, bottom-left, top, bottom, left, "
                        "right, centre, or 0 to 8",
                .place = 40,
                .read = readLogoPlace,
                .shown = shownCorner}},
    {.section = "Logo",
     .key = "Zoom",
     .number = &Settings::zoom,
     .control = ControlKind::Spin,
     .controlName = "logoSizeField",
     .range = &kLogoSizeRange,
     .option = {.name = "logo-size",
                .valueName = "P",
                .help = "logo size in percent (of each side or of the long side, see --logo-size-of)",
                .place = 60,
                .read = readNumber,
                .shown = shownLogoSize}},
    // --margins sets both margins; it stands in the first one's row.
    {.section = "Logo",
     .key = "MarginX",
     .number = &Settings::marginX,
     .control = ControlKind::Spin,
     .controlName = "marginXField",
     .option = {.name = "margins",
                .valueName = "X,Y",
                .help = "the logo's margins from the edges its place faces: in pixels (negative allowed), or "
                        "X%,Y% in percent of the long side",
                .place = 50,
                .read = readMargins,
                .shown = shownMargins}},
    {.section = "Logo",
     .key = "MarginY",
     .number = &Settings::marginY,
     .control = ControlKind::Spin,
     .controlName = "marginYField"},
    {.section = "Save",
     .key = "SelfPath",
     .flag = &Settings::selfPath,
     .control = ControlKind::RadioPair,
     .controlName = "besideSourceButton",
     .otherControlName = "toFolderButton",
     .option = {.name = "suffix",
                .valueName = "TEXT",
                .help = "save beside each photo, TEXT appended to the name",
                .place = 70,
                .read = readBesideSource,
                .shown = shownSuffix}},
    {.section = "Save",
     .key = "Path",
     .text = &Settings::savePath,
     .control = ControlKind::Text,
     .controlName = "outputFolderEdit",
     .option = {.name = "out",
                .shortName = "o",
                .valueName = "DIR",
                .help = "save into DIR",
                .place = 80,
                .read = readOutputFolder,
                .shown = shownOutputFolder}},
    {.section = "Resize",
     .key = "ShrinkOnly",
     .flag = &Settings::shrinkOnly,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Check,
     .controlName = "shrinkOnlyBox",
     .option = {.name = "no-enlarge",
                .help = "leave a photo already within the maximum side at its size (the settings' ShrinkOnly=1 "
                        "does the same)",
                .place = 20,
                .read = readSwitch}},
    {.section = "Save",
     .key = "AcceptDamaged",
     .flag = &Settings::acceptDamaged,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Check,
     .controlName = "acceptDamagedBox",
     .option = {.name = "accept-damaged",
                .help = "save a photo its decoder reports as damaged as it decodes, the damage named in the "
                        "report's reason (the settings' AcceptDamaged=1 does the same)",
                .place = 90,
                .read = readSwitch}},
    // How each file is coded: written only when they differ from the defaults, which give
    // the quality-100 baseline file without metadata.
    {.section = "Save",
     .key = "Quality",
     .number = &Settings::quality,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Spin,
     .controlName = "qualityField",
     .range = &kQualityRange,
     .option = {.name = "quality",
                .valueName = "Q",
                .help = "JPEG quality",
                .place = 100,
                .read = readNumber,
                .shown = shownQuality}},
    {.section = "Save",
     .key = "MaxKB",
     .number = &Settings::maxKB,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Spin,
     .controlName = "maxKBField",
     .range = &kMaxKBRange,
     .option = {.name = "max-kb",
                .valueName = "N",
                .help = "no file larger than N KiB, 0 for no cap: each JPEG file at the highest quality up to "
                        "--quality that fits; one that cannot fit even at 30 fails (too-large-for-cap)",
                .place = 110,
                .read = readNumber,
                .shown = shownMaxKB}},
    {.section = "Save",
     .key = "Optimize",
     .flag = &Settings::optimize,
     .writtenOnlyWhenSet = true,
     .option = {.name = "optimize",
                .help = "JPEG files with Huffman tables made for each picture: smaller, the same pixels",
                .place = 120,
                .read = readSwitch}},
    {.section = "Save",
     .key = "Progressive",
     .flag = &Settings::progressive,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Check,
     .controlName = "losslessBox",
     .option = {.name = "progressive",
                .help = "progressive JPEG files (their tables made for each picture too): smaller still, the "
                        "same pixels",
                .place = 130,
                .read = readSwitch}},
    {.section = "Save",
     .key = "Metadata",
     .number = &Settings::metadata,
     .writtenOnlyWhenSet = true,
     .choices = kMetadataNames,
     .control = ControlKind::Choice,
     .controlName = "metadataBox",
     .option = {.name = "metadata",
                .valueName = "WHAT",
                .help = "what of a photo's EXIF, IPTC and XMP its JPEG file keeps: none; rights (the author and "
                        "the rights alone); no-location (all but GPS, place names and maker notes); all",
                .place = 140,
                .read = readChoice,
                .shown = shownMetadata}},
    {.section = "Save",
     .key = "Artist",
     .text = &Settings::artist,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Text,
     .controlName = "artistEdit",
     .option = {.name = "artist",
                .valueName = "TEXT",
                .help = "with --metadata other than none: the author of a photo that names none",
                .place = 150,
                .read = readText,
                .shown = shownArtist}},
    {.section = "Save",
     .key = "Copyright",
     .text = &Settings::copyright,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Text,
     .controlName = "copyrightEdit",
     .option = {.name = "copyright",
                .valueName = "TEXT",
                .help = "with --metadata other than none: the rights of a photo that names none",
                .place = 160,
                .read = readText,
                .shown = shownCopyright}},

    // The stamp's keys from here on are written only while they differ from their defaults.
    {.section = "Logo",
     .key = "SizeOf",
     .number = &Settings::logoSizeOf,
     .writtenOnlyWhenSet = true,
     .choices = kSizeOfNames,
     .control = ControlKind::Choice,
     .controlName = "logoSizeOfBox",
     .option = {.name = "logo-size-of",
                .valueName = "BASIS",
                .help = "what --logo-size is a percentage of: each-side (a box of each side) or long-side "
                        "(a square of the long side, the same on portrait and landscape photos)",
                .place = 61,
                .read = readChoice,
                .shown = shownSizeOf}},
    // --margins sets it with the margins.
    {.section = "Logo",
     .key = "MarginUnit",
     .number = &Settings::marginUnit,
     .writtenOnlyWhenSet = true,
     .choices = kMarginUnitNames,
     .control = ControlKind::Choice,
     .controlName = "marginUnitBox"},
    {.section = "Logo",
     .key = "Opacity",
     .number = &Settings::logoOpacity,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Spin,
     .controlName = "logoOpacityField",
     .range = &kOpacityRange,
     .option = {.name = "logo-opacity",
                .valueName = "P",
                .help = "the logo's opacity in percent, over its own transparency",
                .place = 62,
                .read = readNumber,
                .shown = shownLogoOpacity}},
    // --corner sets it; the place drop-down shows it (see ControlKind::Corner).
    {.section = "Logo", .key = "Place", .number = &Settings::place, .writtenOnlyWhenSet = true},
    {.section = "Text",
     .key = "Line",
     .text = &Settings::text,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Text,
     .controlName = "textLineEdit",
     .option = {.name = "text",
                .valueName = "TEXT",
                .help = "a line of text stamped on every photo ({year}: the year)",
                .place = 63,
                .read = readText,
                .shown = shownText,
                .opposite = "no-text",
                .oppositeHelp = "no text line"}},
    {.section = "Text",
     .key = "Font",
     .text = &Settings::textFont,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Font,
     .controlName = "textFontBox",
     .option = {.name = "text-font",
                .valueName = "FAMILY",
                .help = "the text's font family, one that is installed",
                .place = 64,
                .read = readFont,
                .shown = shownTextFont}},
    {.section = "Text",
     .key = "Size",
     .number = &Settings::textSize,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Spin,
     .controlName = "textSizeField",
     .range = &kTextSizeRange,
     .option = {.name = "text-size",
                .valueName = "P",
                .help = "the text's size in percent of the long side",
                .place = 65,
                .read = readNumber,
                .shown = shownTextSize}},
    {.section = "Text",
     .key = "Colour",
     .text = &Settings::textColour,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Colour,
     .controlName = "textColourButton",
     .option = {.name = "text-colour",
                .valueName = "#RRGGBB",
                .help = "the text's colour (its shadow is dark under a light colour, light under a dark one)",
                .place = 66,
                .read = readColour,
                .shown = shownTextColour}},
    {.section = "Text",
     .key = "Opacity",
     .number = &Settings::textOpacity,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Spin,
     .controlName = "textOpacityField",
     .range = &kOpacityRange,
     .option = {.name = "text-opacity",
                .valueName = "P",
                .help = "the text's opacity in percent",
                .place = 67,
                .read = readNumber,
                .shown = shownTextOpacity}},
    {.section = "Text",
     .key = "Place",
     .number = &Settings::textPlace,
     .writtenOnlyWhenSet = true,
     .choices = kPlaceNames,
     .control = ControlKind::Choice,
     .controlName = "textPlaceBox",
     .option = {.name = "text-place",
                .valueName = "C",
                .help = "the text's place (as for --corner)",
                .place = 68,
                .read = readChoice,
                .shown = shownTextPlace}},
    // --text-margins sets both margins and their unit; it stands in the first one's row.
    {.section = "Text",
     .key = "MarginX",
     .number = &Settings::textMarginX,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Spin,
     .controlName = "textMarginXField",
     .option = {.name = "text-margins",
                .valueName = "X,Y",
                .help = "the text's margins, as --margins gives them",
                .place = 69,
                .read = readTextMargins,
                .shown = shownTextMargins}},
    {.section = "Text",
     .key = "MarginY",
     .number = &Settings::textMarginY,
     .writtenOnlyWhenSet = true,
     .control = ControlKind::Spin,
     .controlName = "textMarginYField"},
    {.section = "Text",
     .key = "MarginUnit",
     .number = &Settings::textMarginUnit,
     .writtenOnlyWhenSet = true,
     .choices = kMarginUnitNames,
     .control = ControlKind::Choice,
     .controlName = "textMarginUnitBox"},
};

} // namespace

// The span points into a static table, so it and the addresses of its rows stay valid until the
// program ends. Rows come in the order the keys are written, which is not the order of the
// options; fieldsWithOptions gives that one.
std::span<const SettingField> settingFields()
{
    return kFields;
}

// Compares the member as stored, not what a run makes of it: a textSize of 50 is compared as 50,
// although a run clamps it to 20.
bool isAtDefault(const SettingField &field, const Settings &settings)
{
    static const Settings defaults;
    // Each row sets one of the three member pointers, and the first one found is compared. A row
    // with none would reach the last line and use a null flag, so a new row must name its member.
    if (field.text)
        return settings.*field.text == defaults.*field.text;
    if (field.number)
        return settings.*field.number == defaults.*field.number;
    return settings.*field.flag == defaults.*field.flag;
}

// Gives the answer readChoice works from but leaves the error to the caller: nullopt for an
// unknown name or number. With an empty list numbers are refused too, as none is below a size of
// 0.
std::optional<int> choiceOf(const SettingField &field, const QString &value)
{
    return nameOrNumber(field.choices, value);
}

// Builds a new list on each call, but its pointers lead to the rows in kFields, so they stay good
// after the list is gone.
QList<const SettingField *> fieldsWithOptions()
{
    QList<const SettingField *> fields;
    for (const SettingField &field : kFields) {
        // Rows without an option name are left out, such as LastPathDir, or the logo's MarginY,
        // which --margins sets from the MarginX row.
        if (field.option.name)
            fields << &field;
    }
    // The table follows the keys, so the order of the options comes from place alone: --corner 40,
    // --logo-size 60 and --margins 50 come out as 40, 50, 60, and the later rows with 61 to 69
    // move in between 60 and 70. Should two rows share a place, the stable sort keeps them in
    // table order.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const SettingField *a, const SettingField *b) { return a->option.place < b->option.place; });
    return fields;
}

} // namespace vindrel
