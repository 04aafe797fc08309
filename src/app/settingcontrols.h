#pragma once

#include "settings/settingfields.h"

class QComboBox;
class QWidget;

namespace vindrel {

// The window's side of the settings table: each row's control, found in the
// window by its object name, shows the row's member and reads it back. A row
// without a control is left to the window.

// Gives each spin field its row's range.
void setUpSettingControls(QWidget *window);

// Shows the setting in its control: a spin field clamps it into its range, the corner
// drop-down selects nothing for a number that names no corner.
void showSetting(QWidget *window, const SettingField &field, const Settings &settings);

// Reads the setting back from its control, as it stands (a spin field's number as typed).
void readSetting(const QWidget *window, const SettingField &field, Settings &settings);

// The corner the drop-down's text names; -1 when it names none of its items.
int cornerIndex(const QComboBox *box);

} // namespace vindrel
