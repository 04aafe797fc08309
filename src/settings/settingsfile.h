#pragma once

#include "base/error.h"
#include "pipeline/composesettings.h"

#include <QString>

namespace vindrel {

// What the settings file stores; members default to the values used when a key is missing.
// settingfields.h binds each member to its key, its window control and its command option.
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
    bool shrinkOnly = false;    // Resize/ShrinkOnly: photos already within the side keep their size
    bool acceptDamaged = false; // Save/AcceptDamaged: photos their decoder reports as damaged are saved anyway
    int quality = 100;          // Save/Quality: of the JPEG files, 1 to 100
    int maxKB = 0;              // Save/MaxKB: the largest file in KiB; 0 for no cap
    bool optimize = false;      // Save/Optimize: optimised Huffman tables
    bool progressive = false;   // Save/Progressive: progressive JPEG files
    int metadata = 0;           // Save/Metadata: what of a photo's metadata its file keeps, see kMetadataNames
    QString artist;             // Save/Artist: the author of photos that name none
    QString copyright;          // Save/Copyright: the rights of photos that name none
    // The stamp's keys after these are written only while they differ from their defaults.
    int logoSizeOf = 0;                  // Logo/SizeOf: 0 percent of each side, 1 of the longest side
    int marginUnit = 0;                  // Logo/MarginUnit: 0 pixels, 1 percent of the longest side
    int logoOpacity = 100;               // Logo/Opacity, percent
    int place = -1;                      // Logo/Place: 4 to 8 (an edge's middle, the centre) win over Position
    QString text;                        // Text/Line: the text line; empty for none
    QString textFont = kDefaultTextFont; // Text/Font: a font family
    int textSize = 3;                    // Text/Size: percent of the longest side
    QString textColour = QStringLiteral("#FFFFFF"); // Text/Colour: #RRGGBB
    int textOpacity = 100;                          // Text/Opacity, percent
    int textPlace = 2;                              // Text/Place: 0 to 8, as the logo's places
    int textMarginX = 2;                            // Text/MarginX
    int textMarginY = 2;                            // Text/MarginY
    int textMarginUnit = 1;                         // Text/MarginUnit: 0 pixels, 1 percent of the longest side

    bool operator==(const Settings &) const = default;
};

// Reads the file; never fails (a missing or unreadable file gives the defaults). A file
// that exists but cannot be read (not a regular file, larger than 4 MiB, unreadable to
// us, damaged UTF-16) sets *unreadable, when given, to the reason in English; it is left
// empty otherwise. The file may be UTF-8 (with or without a byte order mark) or UTF-16
// with or without a byte order mark, as Windows Notepad saves it; reading stops at the
// line that holds a NUL byte. Integers
// parse with parseSpinNumber (anything else gives the key's default); a boolean is true for
// any integer other than 0, false for 0, default for non-integers; text values are taken
// unchanged and at most 2047 characters of them are kept. No clamping here (the window
// clamps). Section and key names match ignoring case.
Settings loadSettings(const QString &iniPath, QString *unreadable = nullptr);

// Writes the ten keys in the order Open/LastPathDir, Open/LastPathSave, Resize/WidthHeight,
// Logo/FileName, Logo/Position, Logo/Zoom, Logo/MarginX, Logo/MarginY, Save/SelfPath,
// Save/Path; integers as decimal text, booleans as "1"/"0", text unchanged. Then the keys
// written only while they differ from their defaults (Resize/ShrinkOnly and Save/AcceptDamaged,
// "1" while set; the keys of the file's coding, Save/Quality, MaxKB, Optimize, Progressive,
// Metadata, Artist, Copyright; the stamp's keys), each removed from the file when it is back at
// its default. Keys, sections
// and comments the program does not know survive, and so do the file's encoding, byte
// order mark and line ends (a new file is UTF-8 with "\n"); the line holding a NUL byte and
// whatever follows it are written back unchanged. A file that cannot be read, or not
// written back without loss, is left untouched and the save fails, and so is one the save
// would grow past the largest size read. The new file is written, synced and checked
// beside the old one and only then renamed over it (keeping its permission bits), so any
// failure leaves the old file byte for byte; a file with more than one name is written in
// place instead, so that all its names keep seeing it. On failure
// throws SettingsWriteError, whose message is exactly "Unable to write to " + iniPath
// (the path in native form).
void saveSettings(const QString &iniPath, const Settings &settings);

// A save that failed: the message is the one the window shows, why() says why.
class SettingsWriteError : public Error {
public:
    SettingsWriteError(const QString &nativePath, const QString &why, ErrorReason reason = ErrorReason::WriteFailed);
    const QString &why() const { return mWhy; }

private:
    QString mWhy;
};

} // namespace vindrel
