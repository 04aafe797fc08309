/*
 * Carries values between a Settings object and the window's widgets, driven by the rows of the
 * settings table. showSetting and readSetting pick a show or read helper by the row's control
 * kind, and the helper finds its widget by name and reaches the value through the row's member
 * pointer. setUpSettingControls has to run before values are shown, because a spin field clamps to
 * the range it has at that moment. The widgets themselves hold the state; nothing is cached here.
 */
#include "app/settingcontrols.h"

#include "app/colourbutton.h"
#include "app/spinfield.h"
#include "base/error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>

namespace vindrel {

namespace {

// A control the table names is part of the window's design: one that is not there is
// a mistake in the table or the design, said as such.
template <typename T> T *control(const QWidget *window, const char *name)
{
    // The search covers nested children and matches type as well as name, so a widget with the
    // right name but another class also ends in the error below.
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        throw Error(QStringLiteral("the window has no control %1 for a setting").arg(QLatin1String(name)));
    return found;
}

void showSpin(QWidget *window, const SettingField &field, const Settings &settings)
{
    // The row's member pointer selects which number of settings is used, so one helper serves all
    // the spin rows.
    control<SpinField>(window, field.controlName)->setValue(settings.*field.number);
}

void readSpin(const QWidget *window, const SettingField &field, Settings &settings)
{
    settings.*field.number = control<SpinField>(window, field.controlName)->value();
}

void showCheck(QWidget *window, const SettingField &field, const Settings &settings)
{
    control<QCheckBox>(window, field.controlName)->setChecked(settings.*field.flag);
}

void readCheck(const QWidget *window, const SettingField &field, Settings &settings)
{
    settings.*field.flag = control<QCheckBox>(window, field.controlName)->isChecked();
}

void showText(QWidget *window, const SettingField &field, const Settings &settings)
{
    control<QLineEdit>(window, field.controlName)->setText(settings.*field.text);
}

void readText(const QWidget *window, const SettingField &field, Settings &settings)
{
    settings.*field.text = control<QLineEdit>(window, field.controlName)->text();
}

// The logo's place, from Logo/Position or Logo/Place.
void showCorner(QWidget *window, const SettingField &field, const Settings &settings)
{
    control<QComboBox>(window, field.controlName)->setCurrentIndex(logoPlaceOf(settings));
}

void readCorner(const QWidget *window, const SettingField &field, Settings &settings)
{
    // The box's text decides here, not its current index, as the two can differ when text was
    // typed; cornerIndex settles which item is meant.
    setLogoPlace(settings, cornerIndex(control<QComboBox>(window, field.controlName)));
}

// A drop-down of the row's choices, by index; a number naming none shows the default.
void showChoice(QWidget *window, const SettingField &field, const Settings &settings)
{
    // Built once, on first use, to look up the default of whichever member the row points to.
    static const Settings defaults;
    control<QComboBox>(window, field.controlName)
        ->setCurrentIndex(choiceOrDefault(settings.*field.number, int(field.choices.size()), defaults.*field.number));
}

void readChoice(const QWidget *window, const SettingField &field, Settings &settings)
{
    static const Settings defaults;
    const int index = control<QComboBox>(window, field.controlName)->currentIndex();
    // currentIndex is -1 while nothing is selected; the default is stored then, so -1 never
    // reaches the settings from here.
    settings.*field.number = index >= 0 ? index : defaults.*field.number;
}

// A font family as typed or chosen; one that is not installed stays as it is, to be told.
void showFont(QWidget *window, const SettingField &field, const Settings &settings)
{
    // This relies on the box being editable: there the text is shown even if no item has it,
    // whereas a fixed list would keep its old selection.
    control<QComboBox>(window, field.controlName)->setCurrentText(settings.*field.text);
}

void readFont(const QWidget *window, const SettingField &field, Settings &settings)
{
    // The text is read rather than an index, since a typed family may match no item.
    settings.*field.text = control<QComboBox>(window, field.controlName)->currentText();
}

void showColour(QWidget *window, const SettingField &field, const Settings &settings)
{
    // The colour is held in the row's text member and passed to the button in that form, so no
    // conversion takes place here.
    control<ColourButton>(window, field.controlName)->setColour(settings.*field.text);
}

void readColour(const QWidget *window, const SettingField &field, Settings &settings)
{
    settings.*field.text = control<ColourButton>(window, field.controlName)->colour();
}

// One of the two buttons is always checked, so true and false are both a click away.
void showRadioPair(QWidget *window, const SettingField &field, const Settings &settings)
{
    // False is shown by checking the other button, because the checked button of an exclusive pair
    // cannot be unchecked directly; it gives way when its partner is checked.
    control<QRadioButton>(window, settings.*field.flag ? field.controlName : field.otherControlName)->setChecked(true);
}

void readRadioPair(const QWidget *window, const SettingField &field, Settings &settings)
{
    // The first button alone tells the value: checked means true, and otherwise the other one
    // stands for false.
    settings.*field.flag = control<QRadioButton>(window, field.controlName)->isChecked();
}

} // namespace

void setUpSettingControls(QWidget *window)
{
    // If a value were shown before its range is set, it would be clamped to the old one: with a
    // former maximum of 99, a setting of 100 would appear as 99 and be read back as 99. Spin rows
    // without a range leave their field's limits alone.
    for (const SettingField &field : settingFields()) {
        if (field.control == ControlKind::Spin && field.range)
            control<SpinField>(window, field.controlName)->setRange(field.range->min, field.range->max);
    }
}

void showSetting(QWidget *window, const SettingField &field, const Settings &settings)
{
    // There is no default case, so a compiler can warn about a kind that is not handled. A kind
    // left out would fall through and show nothing.
    switch (field.control) {
    case ControlKind::None: return;
    case ControlKind::Spin: return showSpin(window, field, settings);
    case ControlKind::Check: return showCheck(window, field, settings);
    case ControlKind::Text: return showText(window, field, settings);
    case ControlKind::Corner: return showCorner(window, field, settings);
    case ControlKind::Choice: return showChoice(window, field, settings);
    case ControlKind::RadioPair: return showRadioPair(window, field, settings);
    case ControlKind::Font: return showFont(window, field, settings);
    case ControlKind::Colour: return showColour(window, field, settings);
    }
}

void readSetting(const QWidget *window, const SettingField &field, Settings &settings)
{
    // Keep the cases in step with showSetting: a kind handled only there would appear in the
    // window, but the user's edits to it would not reach settings.
    switch (field.control) {
    case ControlKind::None: return;
    case ControlKind::Spin: return readSpin(window, field, settings);
    case ControlKind::Check: return readCheck(window, field, settings);
    case ControlKind::Text: return readText(window, field, settings);
    case ControlKind::Corner: return readCorner(window, field, settings);
    case ControlKind::Choice: return readChoice(window, field, settings);
    case ControlKind::RadioPair: return readRadioPair(window, field, settings);
    case ControlKind::Font: return readFont(window, field, settings);
    case ControlKind::Colour: return readColour(window, field, settings);
    }
}

int cornerIndex(const QComboBox *box)
{
    // The current index counts only while its item's text is what the box shows, which also picks
    // the right one of two items with equal text. If item 1 is current but the text of item 3 has
    // been typed, the check fails and the search below returns 3.
    const int index = box->currentIndex();
    if (index >= 0 && box->itemText(index) == box->currentText())
        return index;
    // The search gives the first item with exactly this text, or -1 when there is none.
    return box->findText(box->currentText(), Qt::MatchExactly);
}

} // namespace vindrel
