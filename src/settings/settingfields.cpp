#include "settings/settingfields.h"

#include "base/process.h"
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
    if (!number)
        throw OptionValueError(QStringLiteral("%1: not a number: '%2'").arg(option, value));
    return *number;
}

// A number outside the row's range is refused (the settings file's is brought into it instead).
void readNumber(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    const int number = numberValue(option, value);
    if (field.range && (number < field.range->min || number > field.range->max))
        throw OptionValueError(QStringLiteral("%1: %2 is out of range (%3 to %4)")
                                   .arg(option, value)
                                   .arg(field.range->min)
                                   .arg(field.range->max));
    settings.*field.number = number;
}

void readText(const SettingField &field, Settings &settings, const QString &, const QString &value)
{
    settings.*field.text = value;
}

void readSwitch(const SettingField &field, Settings &settings, const QString &, const QString &)
{
    settings.*field.flag = true;
}

// A corner's name or its number.
void readCorner(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    for (int corner = 0; corner < kCornerCount; ++corner) {
        if (value.compare(QLatin1String(kCornerNames[corner]), Qt::CaseInsensitive) == 0) {
            settings.*field.number = corner;
            return;
        }
    }
    const std::optional<int> number = parseSpinNumber(value);
    if (!number || cornerOrNone(*number) < 0)
        throw OptionValueError(QStringLiteral("%1: not a corner: '%2'").arg(option, value));
    settings.*field.number = *number;
}

// "X,Y": both margins at once.
void readMargins(const SettingField &, Settings &settings, const QString &option, const QString &value)
{
    const QStringList parts = value.split(u',');
    if (parts.size() != 2)
        throw OptionValueError(QStringLiteral("%1: expected X,Y: '%2'").arg(option, value));
    settings.marginX = numberValue(option, parts[0]);
    settings.marginY = numberValue(option, parts[1]);
}

// One of the row's choices, by name or number.
void readChoice(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    const std::optional<int> choice = choiceOf(field, value);
    if (!choice) {
        QStringList names;
        for (const char *name : field.choices)
            names << QLatin1String(name);
        throw OptionValueError(QStringLiteral("%1: expected %2: '%3'").arg(option, names.join(u'|'), value));
    }
    settings.*field.number = *choice;
}

// --suffix saves beside each photo; its text is no setting (the window never stores its suffix),
// but it must be a name, as in the window.
void readBesideSource(const SettingField &field, Settings &settings, const QString &option, const QString &value)
{
    if (!isNameSuffix(value))
        throw OptionValueError(QStringLiteral("%1: a suffix is part of the file name and cannot hold '/' or NUL: '%2'")
                                   .arg(option, value));
    settings.*field.flag = true;
}

// --out saves into the folder, absolute so that the lines and the report name every output in full.
void readOutputFolder(const SettingField &field, Settings &settings, const QString &, const QString &value)
{
    settings.*field.text = value.isEmpty() ? value : absolutePath(value);
    settings.selfPath = false;
}

// ---- The defaults --help shows: what a run composes from the settings

QString shownMaxSide(const Settings &settings)
{
    return QString::number(composeSettingsFrom(settings).maxSide);
}

QString shownLogo(const Settings &settings)
{
    return settings.logoFileName.isEmpty() ? QStringLiteral("none") : settings.logoFileName;
}

QString shownCorner(const Settings &settings)
{
    const int corner = composeSettingsFrom(settings).place;
    return corner < 0 ? QStringLiteral("none, no logo stamped") : QString(kCornerNames[corner]);
}

QString shownMargins(const Settings &settings)
{
    const ComposeSettings compose = composeSettingsFrom(settings);
    return QStringLiteral("%1,%2").arg(compose.marginX).arg(compose.marginY);
}

QString shownLogoSize(const Settings &settings)
{
    return QString::number(composeSettingsFrom(settings).zoom);
}

QString shownSuffix(const Settings &)
{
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
    const int maxKB = fileCodingFrom(settings).maxKB;
    return maxKB == 0 ? QStringLiteral("0, no cap") : QString::number(maxKB);
}

QString shownMetadata(const Settings &settings)
{
    return QString::fromLatin1(kMetadataNames[int(fileCodingFrom(settings).metadata.kept)]);
}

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
                .help = "top-left, top-right, bottom-right, bottom-left, or 0 to 3",
                .place = 40,
                .read = readCorner,
                .shown = shownCorner}},
    {.section = "Logo",
     .key = "Zoom",
     .number = &Settings::zoom,
     .control = ControlKind::Spin,
     .controlName = "logoSizeField",
     .range = &kLogoSizeRange,
     .option = {.name = "logo-size",
                .valueName = "P",
                .help = "logo size in percent",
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
                .help = "margins in pixels (negative allowed)",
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
};

} // namespace

std::span<const SettingField> settingFields()
{
    return kFields;
}

bool isAtDefault(const SettingField &field, const Settings &settings)
{
    static const Settings defaults;
    if (field.text)
        return settings.*field.text == defaults.*field.text;
    if (field.number)
        return settings.*field.number == defaults.*field.number;
    return settings.*field.flag == defaults.*field.flag;
}

std::optional<int> choiceOf(const SettingField &field, const QString &value)
{
    for (std::size_t i = 0; i < field.choices.size(); ++i) {
        if (value.compare(QLatin1String(field.choices[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    const std::optional<int> number = parseSpinNumber(value);
    if (number && *number >= 0 && *number < int(field.choices.size()))
        return number;
    return std::nullopt;
}

QList<const SettingField *> fieldsWithOptions()
{
    QList<const SettingField *> fields;
    for (const SettingField &field : kFields) {
        if (field.option.name)
            fields << &field;
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const SettingField *a, const SettingField *b) { return a->option.place < b->option.place; });
    return fields;
}

} // namespace vindrel
