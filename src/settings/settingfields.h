#pragma once

#include "base/error.h"
#include "settings/rules.h"
#include "settings/settingsfile.h"

#include <QList>
#include <QString>
#include <optional>
#include <span>

namespace vindrel {

// Every setting the window and vindrel-batch share, bound once: where the
// settings file keeps it, which member of Settings holds it, which control of
// the window shows it and which option of the command sets it. Adding a
// setting is adding a row; the file, the window and the command loop over
// the rows.

// The names --corner and --text-place take, in the order of the places' numbers: the
// corners, the middles of the edges, the centre.
inline constexpr const char *kPlaceNames[kStampPlaceCount] = {
    "top-left", "top-right", "bottom-right", "bottom-left", "top", "bottom", "left", "right", "centre"};
// The names of Logo/SizeOf's choices, which --logo-size-of takes too.
inline constexpr const char *kSizeOfNames[] = {"each-side", "long-side"};
// The names of the margins' units, as the settings file stores them.
inline constexpr const char *kMarginUnitNames[] = {"pixels", "percent"};

// How the window shows a setting; the control is found by its object name.
enum class ControlKind {
    None,      // no control of its own: the window keeps it itself
    Spin,      // a spin field (integer), given the row's range
    Check,     // a check box
    Text,      // a line edit
    Corner,    // the logo's place drop-down: an item's index, nothing chosen (-1) for any other
               // number; items 0 to 3 (the corners) are stored in Logo/Position, 4 to 8 in
               // Logo/Place (see setLogoPlace)
    Choice,    // a drop-down of the row's choices, by index; a number naming none shows the default
    Font,      // an editable drop-down of the installed font families: the family's name
    Colour,    // a button that shows a colour ("#RRGGBB") and picks another when clicked
    RadioPair, // two radio buttons: the named one is checked for true, the other one for false
};

// An option's value that cannot be read; the message names the option and the value.
class OptionValueError : public Error {
public:
    using Error::Error;
};

struct SettingField;

// How vindrel-batch sets a setting from its command line.
struct SettingOption {
    const char *name = nullptr;      // without the dashes; null: the command has no option for it
    const char *shortName = nullptr; // a one-letter name ("o" for -o); null when it has none
    const char *valueName = nullptr; // what --help calls its value; null for a switch, which takes none
    const char *help = nullptr;      // --help's description (a range, when the row has one, is added)
    // Where --help lists it among the settings' options, and the order they are read in (so the
    // first bad value is the one named); spaced by ten, so that a new option fits in anywhere.
    int place = 0;
    // Lays the option's value over the settings (a switch gets an empty value); option is
    // "--name", for the message of OptionValueError.
    void (*read)(const SettingField &field, Settings &settings, const QString &option, const QString &value) = nullptr;
    // The default --help shows for these settings; null shows none.
    QString (*shown)(const Settings &settings) = nullptr;
    // A switch that takes the setting back out of a run (--no-logo): it empties a text and
    // clears a flag. Of the option and its opposite the last one given counts.
    const char *opposite = nullptr;
    const char *oppositeHelp = nullptr;
};

// One setting. Exactly one of the member pointers is set.
struct SettingField {
    const char *section;
    const char *key;
    QString Settings::*text = nullptr;
    int Settings::*number = nullptr;
    bool Settings::*flag = nullptr;
    // Written only while it differs from its default (a flag: while set, as "1") and
    // taken out of the file otherwise, so that a file that never used it keeps the keys
    // it had.
    bool writtenOnlyWhenSet = false;
    // For a number: the names of its values 0, 1, ..., which the file and the option give
    // (a number is read too); empty for a plain number.
    std::span<const char *const> choices = {};
    ControlKind control = ControlKind::None;
    const char *controlName = nullptr;      // the control's object name
    const char *otherControlName = nullptr; // RadioPair: the button checked for false
    const IntRange *range = nullptr;        // Spin: the field's range; none when null
    SettingOption option = {};
};

// The rows in the order the file's keys are written.
std::span<const SettingField> settingFields();

// True when the row's value in settings is its default (that of Settings()).
bool isAtDefault(const SettingField &field, const Settings &settings);

// The choice a name (ignoring case) or a number stands for; nullopt for anything else.
std::optional<int> choiceOf(const SettingField &field, const QString &value);

// The rows that have an option, in the order of their places.
QList<const SettingField *> fieldsWithOptions();

} // namespace vindrel
