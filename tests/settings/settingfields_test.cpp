// The settings table: every row is one the file, the window and the command
// can use, and every option reads its value as the command always has.
#include "settings/settingfields.h"

#include "base/process.h"

#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace vindrel {
namespace {

// This and the two helpers after it exclude one another: each wants its own member set and the
// other two unset. A row with none or with two set satisfies none of them, so joining the three
// with "or" tests for exactly one.
bool holdsNumber(const SettingField &field)
{
    return field.number && !field.text && !field.flag;
}

bool holdsFlag(const SettingField &field)
{
    return field.flag && !field.text && !field.number;
}

bool holdsText(const SettingField &field)
{
    return field.text && !field.number && !field.flag;
}

// Walks the table once, collecting keys, control names, option names and option places in sets, so
// that a duplicate shows up at the second row that uses it. A new row has to pass every rule here.
TEST(SettingFieldsTest, EveryRowIsWellFormed)
{
    QSet<QString> keys, controls, options;
    QSet<int> places;
    for (const SettingField &field : settingFields()) {
        SCOPED_TRACE(std::string(field.section) + "/" + field.key);
        EXPECT_TRUE(holdsNumber(field) || holdsFlag(field) || holdsText(field)) << "exactly one member";
        // The file's sections and keys match ignoring case.
        const QString key = QStringLiteral("%1/%2").arg(field.section, field.key).toLower();
        // Asked before the key is inserted, or every row would find itself. The key is in lower
        // case, so two rows that differ only in case clash here, and the list of ten keys below
        // has to be in lower case too.
        EXPECT_FALSE(keys.contains(key));
        keys.insert(key);
        // A choice is a number with names; only a choice is shown in a drop-down of its own.
        EXPECT_TRUE(field.choices.empty() || holdsNumber(field));
        // Holds in both directions: a row with choices must use a Choice control, and a Choice
        // control must have choices.
        EXPECT_EQ(!field.choices.empty(), field.control == ControlKind::Choice);
        // The ten keys every file has are always written; any other only away from its default,
        // so that a usual file keeps the keys it had.
        static const QSet<QString> tenKeys = {
            "open/lastpathdir", "open/lastpathsave", "resize/widthheight", "logo/filename", "logo/position",
            "logo/zoom",        "logo/marginx",      "logo/marginy",       "save/selfpath", "save/path"};
        // A new row therefore needs writtenOnlyWhenSet, and one of the ten must not have it.
        EXPECT_EQ(field.writtenOnlyWhenSet, !tenKeys.contains(key));

        // The kind of control settles which member the row must hold: a number for spin boxes,
        // choices and corners, a flag for check boxes and radio pairs, a text for the rest. A row
        // without a control must not name one.
        switch (field.control) {
        case ControlKind::None: EXPECT_EQ(field.controlName, nullptr); break;
        case ControlKind::Spin:
        case ControlKind::Choice:
        case ControlKind::Corner: EXPECT_TRUE(holdsNumber(field)); break;
        case ControlKind::Check:
        case ControlKind::RadioPair: EXPECT_TRUE(holdsFlag(field)); break;
        case ControlKind::Text:
        case ControlKind::Font:
        case ControlKind::Colour: EXPECT_TRUE(holdsText(field)); break;
        }
        if (field.control != ControlKind::None) {
            // An ASSERT, since the lines below make a string from the name. It ends the whole
            // test, so later rows are not looked at once it fails.
            ASSERT_NE(field.controlName, nullptr);
            EXPECT_FALSE(controls.contains(field.controlName));
            controls.insert(field.controlName);
        }
        // A radio pair needs a second control name, and no other kind may have one.
        EXPECT_EQ(field.otherControlName != nullptr, field.control == ControlKind::RadioPair);
        // Works one way only: a range requires a spin box, but a spin box without a range passes.
        if (field.range) {
            EXPECT_EQ(field.control, ControlKind::Spin);
        }

        const SettingOption &option = field.option;
        // A row without an option must not carry half of one. The checks below are for rows with
        // an option, so the loop moves on here.
        if (!option.name) {
            EXPECT_EQ(option.read, nullptr);
            EXPECT_EQ(option.opposite, nullptr);
            continue;
        }
        EXPECT_NE(option.read, nullptr);
        EXPECT_NE(option.help, nullptr);
        // Places start at 1, so a place left at zero is caught. Gaps between them are allowed.
        EXPECT_GT(option.place, 0);
        EXPECT_FALSE(places.contains(option.place)) << "two options in one place";
        places.insert(option.place);
        // The name and its opposite go into the same set, so an opposite cannot repeat the name of
        // another row's option either. Most of the fields of an option are optional to the table,
        // but a missing opposite is simply passed over.
        for (const char *name : {option.name, option.opposite}) {
            if (!name)
                continue;
            EXPECT_FALSE(options.contains(name));
            options.insert(name);
        }
        if (option.opposite) {
            EXPECT_NE(option.oppositeHelp, nullptr);
            EXPECT_FALSE(holdsNumber(field)) << "an opposite empties a text or clears a flag";
        }
    }
    // places holds one entry for each option, so equal sizes mean that no option was dropped or
    // listed twice. The loop then wants strictly rising places; it starts at 1 because each row is
    // compared with the one before.
    const QList<const SettingField *> ordered = fieldsWithOptions();
    EXPECT_EQ(ordered.size(), places.size());
    for (qsizetype i = 1; i < ordered.size(); ++i)
        EXPECT_LT(ordered[i - 1]->option.place, ordered[i]->option.place);
}

TEST(SettingFieldsTest, AFileWithoutTheStampKeysComposesAsItAlwaysHas)
{
    // Logo/Position keeps its meaning: 0 to 3 the corners, any other number no stamp; Logo/Place
    // counts only when it names a place that is no corner.
    const struct {
        // composed is the place expected from the other two, with -1 for no stamp. Position=2 with
        // Place=8 gives 8, as the centre is no corner. Position=2 with Place=3 gives 2, as Place
        // names a corner and is ignored, and Place=9 is past the last place.
        int position, place, composed;
    } places[] = {
        {0, -1, 0}, {3, -1, 3}, {7, -1, -1}, {-1, -1, -1}, {4, -1, -1}, // as ever
        {2, 8, 8},  {-1, 4, 4}, {1, 7, 7},                              // a middle or the centre wins
        {2, 3, 2},  {2, 9, 2},  {-1, 0, -1},                            // Place naming no middle: Position
    };
    for (const auto &c : places) {
        SCOPED_TRACE(testing::Message() << "Position=" << c.position << " Place=" << c.place);
        Settings settings;
        settings.position = c.position;
        settings.place = c.place;
        EXPECT_EQ(composeSettingsFrom(settings, 2031).place, c.composed);
    }
    // Setting a place back: corners (and none) into Position alone.
    Settings settings;
    // The three calls share one Settings, so each must also undo the one before. Going from the
    // centre to bottom left has to reset Place to -1: a leftover kCentre would win over the corner
    // when the stamp is composed.
    setLogoPlace(settings, kCentre);
    EXPECT_EQ(settings.position, -1);
    EXPECT_EQ(settings.place, kCentre);
    setLogoPlace(settings, kBottomLeft);
    EXPECT_EQ(settings.position, kBottomLeft);
    EXPECT_EQ(settings.place, -1);
    setLogoPlace(settings, -1);
    EXPECT_EQ(settings.position, -1);
    EXPECT_EQ(settings.place, -1);

    // The defaults compose the stamp the program always drew: each side, pixels, opaque, no text.
    const ComposeSettings defaults = composeSettingsFrom(Settings(), 2031);
    EXPECT_EQ(defaults.sizeBasis, SizeBasis::EachSide);
    EXPECT_EQ(defaults.marginUnit, MarginUnit::Pixels);
    EXPECT_EQ(defaults.opacity, 100);
    EXPECT_TRUE(defaults.text.line.isEmpty());
    // Numbers a choice does not know read as its default; ranges clamp as the window's fields do.
    Settings odd;
    // Each value here is one that a hand-edited file could hold. Composing must not fail on them:
    // unknown choices, an unreadable colour and an empty font become defaults, while numbers
    // outside a range move to its nearest end, so opacity 0 reads as 1 and text size 90 as 20.
    odd.logoSizeOf = 5;
    odd.marginUnit = -1;
    odd.logoOpacity = 0;
    odd.textPlace = 12;
    odd.textSize = 90;
    odd.textColour = QStringLiteral("red");
    odd.textFont.clear();
    odd.text = QStringLiteral("© {year}");
    const ComposeSettings read = composeSettingsFrom(odd, 2031);
    EXPECT_EQ(read.sizeBasis, SizeBasis::EachSide);
    EXPECT_EQ(read.marginUnit, MarginUnit::Pixels);
    EXPECT_EQ(read.opacity, 1);
    EXPECT_EQ(read.text.place, kBottomRight);
    EXPECT_EQ(read.text.size, 20);
    EXPECT_EQ(read.text.colour, 0xFFFFFFu);
    EXPECT_EQ(read.text.font, kDefaultTextFont);
    // The year passed to composeSettingsFrom is filled into the line here, so what is drawn no
    // longer holds the token.
    EXPECT_EQ(read.text.line, QStringLiteral("© 2031"));
}

// Finds a row by its option's name, without the dashes and with case mattering. Opposites are not
// searched. An unknown name throws, so a misspelt case fails with that name in the message instead
// of being skipped.
const SettingField &fieldOf(const char *option)
{
    for (const SettingField *field : fieldsWithOptions()) {
        if (qstrcmp(field->option.name, option) == 0)
            return *field;
    }
    throw std::logic_error(std::string("no option --") + option);
}

TEST(SettingFieldsTest, OptionsReadTheirValuesOverTheSettings)
{
    using Change = std::function<void(Settings &)>;
    // A case is either read or refused: it has a change to expect, or a message, with the other
    // left empty. The loop below relies on this to tell the two apart.
    struct Case {
        const char *option;
        const char *value;
        Change expected;     // the change to the defaults; none when the value is refused
        const char *refused; // the message then
    };
    // Numbers may be decimal, or hexadecimal as 0x or $: 0x40 is 64, the lowest --max-side
    // allowed, 0x10 is 16 and refused, and $1F is 31. Range messages repeat the value as typed.
    // Names match ignoring case, and colours are stored in upper case. Places are numbered in the
    // order the --text-place message lists them, 0 for top-left to 8 for centre. The "1%,3%" case
    // of --text-margins changes no unit, so percent must be that option's default, while "16,8"
    // has to set it to 0.
    const Case cases[] = {
        {"max-side", "2000", [](Settings &s) { s.widthHeight = 2000; }, nullptr},
        // Numbers read as the window's fields read them; one outside the field's range is refused.
        {"max-side", "0x40", [](Settings &s) { s.widthHeight = 64; }, nullptr},
        {"max-side", "8000", [](Settings &s) { s.widthHeight = 8000; }, nullptr},
        {"max-side", "0x10", {}, "--max-side: 0x10 is out of range (64 to 8000)"},
        {"max-side", "9000", {}, "--max-side: 9000 is out of range (64 to 8000)"},
        {"logo-size", "0", {}, "--logo-size: 0 is out of range (1 to 100)"},
        {"logo-size", "101", {}, "--logo-size: 101 is out of range (1 to 100)"},
        {"max-side", "12 ", {}, "--max-side: not a number: '12 '"},
        {"logo-size", "$1F", [](Settings &s) { s.zoom = 31; }, nullptr},
        {"logo-size", "", {}, "--logo-size: not a number: ''"},
        // A corner goes into Position as ever; another place into Place, with Position -1, so that
        // an older program reading the file stamps nowhere rather than at a wrong corner.
        {"corner", "BOTTOM-left", [](Settings &s) { s.position = 3; }, nullptr},
        {"corner", "0", [](Settings &s) { s.position = 0; }, nullptr},
        {"corner", "top", [](Settings &s) { s.position = -1, s.place = 4; }, nullptr},
        {"corner", "Centre", [](Settings &s) { s.position = -1, s.place = 8; }, nullptr},
        {"corner", "7", [](Settings &s) { s.position = -1, s.place = 7; }, nullptr},
        {"corner", "9", {}, "--corner: not a place: '9'"},
        {"corner", "middle", {}, "--corner: not a place: 'middle'"},
        {"margins", "-3,$10", [](Settings &s) { s.marginX = -3, s.marginY = 16; }, nullptr},
        {"margins", "2%,-1%", [](Settings &s) { s.marginX = 2, s.marginY = -1, s.marginUnit = 1; }, nullptr},
        {"margins", "5", {}, "--margins: expected X,Y or X%,Y%: '5'"},
        {"margins", "1,2,3", {}, "--margins: expected X,Y or X%,Y%: '1,2,3'"},
        {"margins", "x,1", {}, "--margins: not a number: 'x'"},
        {"margins", "2%,10", {}, "--margins: both margins in pixels or both in percent: '2%,10'"},
        {"margins", "2 %,1%", {}, "--margins: not a number: '2 '"},
        {"logo-size-of", "long-side", [](Settings &s) { s.logoSizeOf = 1; }, nullptr},
        {"logo-size-of", "EACH-SIDE", [](Settings &s) { s.logoSizeOf = 0; }, nullptr},
        {"logo-size-of", "1", [](Settings &s) { s.logoSizeOf = 1; }, nullptr},
        {"logo-size-of", "short-side", {}, "--logo-size-of: expected each-side|long-side: 'short-side'"},
        {"logo-size-of", "2", {}, "--logo-size-of: expected each-side|long-side: '2'"},
        {"logo-opacity", "40", [](Settings &s) { s.logoOpacity = 40; }, nullptr},
        {"logo-opacity", "0", {}, "--logo-opacity: 0 is out of range (1 to 100)"},
        {"text", "© {year} Фото", [](Settings &s) { s.text = QStringLiteral("© {year} Фото"); }, nullptr},
        {"text-font", "DejaVu Sans Mono", [](Settings &s) { s.textFont = QStringLiteral("DejaVu Sans Mono"); },
         nullptr},
        {"text-font",
         "No Such Font Family",
         {},
         "--text-font: no font 'No Such Font Family' is installed (fc-list : family lists those that are)"},
        {"text-size", "20", [](Settings &s) { s.textSize = 20; }, nullptr},
        {"text-size", "21", {}, "--text-size: 21 is out of range (1 to 20)"},
        {"text-colour", "#ff8000", [](Settings &s) { s.textColour = QStringLiteral("#FF8000"); }, nullptr},
        {"text-colour", "ff8000", {}, "--text-colour: not a colour as #RRGGBB: 'ff8000'"},
        {"text-colour", "#ff800", {}, "--text-colour: not a colour as #RRGGBB: '#ff800'"},
        {"text-colour", "#ff800g", {}, "--text-colour: not a colour as #RRGGBB: '#ff800g'"},
        {"text-opacity", "1", [](Settings &s) { s.textOpacity = 1; }, nullptr},
        {"text-opacity", "101", {}, "--text-opacity: 101 is out of range (1 to 100)"},
        {"text-place", "left", [](Settings &s) { s.textPlace = 6; }, nullptr},
        {"text-place", "0", [](Settings &s) { s.textPlace = 0; }, nullptr},
        {"text-place",
         "-1",
         {},
         "--text-place: expected top-left|top-right|bottom-right|bottom-left|top|bottom|left|right|centre: '-1'"},
        {"text-margins", "16,8", [](Settings &s) { s.textMarginX = 16, s.textMarginY = 8, s.textMarginUnit = 0; },
         nullptr},
        {"text-margins", "1%,3%", [](Settings &s) { s.textMarginX = 1, s.textMarginY = 3; }, nullptr},
        {"logo", " a logo.png", [](Settings &s) { s.logoFileName = " a logo.png"; }, nullptr},
        {"no-enlarge", "", [](Settings &s) { s.shrinkOnly = true; }, nullptr},
        {"accept-damaged", "", [](Settings &s) { s.acceptDamaged = true; }, nullptr},
        {"suffix", "-web", [](Settings &s) { s.selfPath = true; }, nullptr},
        // A suffix is a name, never a path.
        {"suffix",
         "/../escaped",
         {},
         "--suffix: a suffix is part of the file name and cannot hold '/' or NUL: '/../escaped'"},
        {"out", "web/../out",
         [](Settings &s) {
             // A relative path is stored absolute with its ".." resolved, so "web/../out" must
             // equal "out" taken from the directory the test runs in.
             s.savePath = absolutePath(QStringLiteral("out"));
             s.selfPath = false;
         },
         nullptr},
        {"out", "",
         [](Settings &s) {
             // An empty value is accepted and empties the path. The loop presets "/kept", so a
             // reader that left the path alone would fail here.
             s.savePath.clear();
             s.selfPath = false;
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("--") + c.option + " '" + c.value + "'");
        const SettingField &field = fieldOf(c.option);
        Settings settings;
        settings.selfPath = false; // so that --suffix shows
        // A path that is not the default, so an option that wrongly touches it shows up in the
        // comparison.
        settings.savePath = QStringLiteral("/kept");
        // Copied after the presets, so that both start equal and differ only by the change under
        // test.
        Settings expected = settings;
        try {
            // The reader gets the option's name with its dashes because its error messages begin
            // with it.
            field.option.read(field, settings, QStringLiteral("--") + QLatin1String(c.option),
                              QString::fromUtf8(c.value));
            // Must come before the call below: an empty std::function throws when called, which
            // would hide the real fault, a value read that should be refused.
            ASSERT_TRUE(c.expected) << "read, but should be refused";
            c.expected(expected);
            // Compares the settings as a whole, so a reader that also changes something unrelated
            // fails.
            EXPECT_TRUE(settings == expected);
        } catch (const OptionValueError &e) {
            // If a case that should be read throws, the expected text is empty and the failure
            // prints the message. Any other type of exception is not caught here and fails the
            // test.
            EXPECT_EQ(c.refused ? QString::fromUtf8(c.refused) : QString(), e.message());
        }
    }
}

} // namespace
} // namespace vindrel
