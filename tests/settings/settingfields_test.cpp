// The settings table: every row is one the file, the window and the command
// can use, and every option reads its value as the command always has.
#include "settings/settingfields.h"

#include "base/process.h"

#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace vindrel {
namespace {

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

TEST(SettingFieldsTest, EveryRowIsWellFormed)
{
    QSet<QString> keys, controls, options;
    QSet<int> places;
    for (const SettingField &field : settingFields()) {
        SCOPED_TRACE(std::string(field.section) + "/" + field.key);
        EXPECT_TRUE(holdsNumber(field) || holdsFlag(field) || holdsText(field)) << "exactly one member";
        // The file's sections and keys match ignoring case.
        const QString key = QStringLiteral("%1/%2").arg(field.section, field.key).toLower();
        EXPECT_FALSE(keys.contains(key));
        keys.insert(key);
        // A choice is a number with names; only a choice is shown in a drop-down of its own.
        EXPECT_TRUE(field.choices.empty() || holdsNumber(field));
        EXPECT_EQ(!field.choices.empty(), field.control == ControlKind::Choice);

        switch (field.control) {
        case ControlKind::None: EXPECT_EQ(field.controlName, nullptr); break;
        case ControlKind::Spin:
        case ControlKind::Corner:
        case ControlKind::Choice: EXPECT_TRUE(holdsNumber(field)); break;
        case ControlKind::Check:
        case ControlKind::RadioPair: EXPECT_TRUE(holdsFlag(field)); break;
        case ControlKind::Text: EXPECT_TRUE(holdsText(field)); break;
        }
        if (field.control != ControlKind::None) {
            ASSERT_NE(field.controlName, nullptr);
            EXPECT_FALSE(controls.contains(field.controlName));
            controls.insert(field.controlName);
        }
        EXPECT_EQ(field.otherControlName != nullptr, field.control == ControlKind::RadioPair);
        if (field.range) {
            EXPECT_EQ(field.control, ControlKind::Spin);
        }

        const SettingOption &option = field.option;
        if (!option.name) {
            EXPECT_EQ(option.read, nullptr);
            EXPECT_EQ(option.opposite, nullptr);
            continue;
        }
        EXPECT_NE(option.read, nullptr);
        EXPECT_NE(option.help, nullptr);
        EXPECT_GT(option.place, 0);
        EXPECT_FALSE(places.contains(option.place)) << "two options in one place";
        places.insert(option.place);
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
    const QList<const SettingField *> ordered = fieldsWithOptions();
    EXPECT_EQ(ordered.size(), places.size());
    for (qsizetype i = 1; i < ordered.size(); ++i)
        EXPECT_LT(ordered[i - 1]->option.place, ordered[i]->option.place);
}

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
    struct Case {
        const char *option;
        const char *value;
        Change expected;     // the change to the defaults; none when the value is refused
        const char *refused; // the message then
    };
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
        {"corner", "BOTTOM-left", [](Settings &s) { s.position = 3; }, nullptr},
        {"corner", "0", [](Settings &s) { s.position = 0; }, nullptr},
        {"corner", "4", {}, "--corner: not a corner: '4'"},
        {"corner", "middle", {}, "--corner: not a corner: 'middle'"},
        {"margins", "-3,$10", [](Settings &s) { s.marginX = -3, s.marginY = 16; }, nullptr},
        {"margins", "5", {}, "--margins: expected X,Y: '5'"},
        {"margins", "1,2,3", {}, "--margins: expected X,Y: '1,2,3'"},
        {"margins", "x,1", {}, "--margins: not a number: 'x'"},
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
             s.savePath = absolutePath(QStringLiteral("out"));
             s.selfPath = false;
         },
         nullptr},
        {"out", "",
         [](Settings &s) {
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
        settings.savePath = QStringLiteral("/kept");
        Settings expected = settings;
        try {
            field.option.read(field, settings, QStringLiteral("--") + QLatin1String(c.option),
                              QString::fromUtf8(c.value));
            ASSERT_TRUE(c.expected) << "read, but should be refused";
            c.expected(expected);
            EXPECT_TRUE(settings == expected);
        } catch (const OptionValueError &e) {
            EXPECT_EQ(c.refused ? QString::fromUtf8(c.refused) : QString(), e.message());
        }
    }
}

} // namespace
} // namespace vindrel
