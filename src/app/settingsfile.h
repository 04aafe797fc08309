#pragma once

#include <QString>

namespace vindrel {

// What the settings file stores; members default to the values used when a key is missing.
struct Settings {
    QString lastPathDir;        // Open/LastPathDir
    QString lastPathSave;       // Open/LastPathSave
    int widthHeight = 64;       // Resize/WidthHeight
    QString logoFileName;       // Logo/FileName
    int position = 1;           // Logo/Position (-1 when no corner is selected)
    int zoom = 1;               // Logo/Zoom
    int marginX = 100;          // Logo/MarginX
    int marginY = 100;          // Logo/MarginY
    bool selfPath = true;       // Save/SelfPath
    QString savePath;           // Save/Path
};

// Reads the file; never fails (a missing or unreadable file gives the defaults). Integers
// parse with parseSpinNumber (anything else gives the key's default); a boolean is true for
// any integer other than 0, false for 0, default for non-integers; text values are taken
// unchanged and at most 2047 characters of them are kept. No clamping here (the window
// clamps). Section and key names match ignoring case.
Settings loadSettings(const QString &iniPath);

// Writes the ten keys in the order Open/LastPathDir, Open/LastPathSave, Resize/WidthHeight,
// Logo/FileName, Logo/Position, Logo/Zoom, Logo/MarginX, Logo/MarginY, Save/SelfPath,
// Save/Path; integers as decimal text, booleans as "1"/"0", text unchanged. Keys, sections
// and comments the program does not know survive; the file is UTF-8. The file is replaced
// atomically, so a failure leaves the old file whole. On failure throws vindrel::Error with
// exactly "Unable to write to " + iniPath (the path in native form).
void saveSettings(const QString &iniPath, const Settings &settings);

} // namespace vindrel
