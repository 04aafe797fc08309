#pragma once

#include "base/process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QTranslator;

namespace vindrel {

// Where the window keeps "Config.ini".
enum class SettingsPlace {
    StartFolder, // the folder the program is started from (a start from a terminal)
    Desktop,     // the desktop's configuration folder (a start from the desktop entry)
    GivenFolder, // the folder named by --settings-dir
};

// What a start of the window asks for, read from its command line.
struct StartRequest {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString text; // the help text, the version line or the usage error
    SettingsPlace settings = SettingsPlace::StartFolder;
    QString settingsFolder; // --settings-dir's value, as given
    QStringList photos;     // the photos named, as given
};

// Reads the window's command line (arguments[0] is the program). Needs no
// application object, so help and version work without a display.
StartRequest parseStartArguments(const QStringList &arguments);

// True when an argument has the form of Qt's own options ("-platform",
// "-style=fusion": one dash and a word), which the application object
// takes out of the command line; ours all start with two dashes or are one letter.
bool mayHoldQtOptions(const QStringList &arguments);

// The desktop's configuration folder as the XDG base directory rules give
// it from the values of XDG_CONFIG_HOME and HOME: the first when it is an
// absolute path, otherwise HOME/.config; empty when neither is usable.
QString xdgConfigHome(const QByteArray &xdgConfigHomeVariable, const QByteArray &homeVariable);

// The folder that holds "Config.ini" for the request, absolute, without a
// trailing separator. currentFolder is the start folder, configHome the
// result of xdgConfigHome. Throws Error when the place cannot be used
// (a given folder that does not exist, no configuration folder known).
QString chooseSettingsFolder(const StartRequest &request, const QString &currentFolder, const QString &configHome);

// Makes the folder and any missing parents, private to the user (mode 0700,
// as the XDG rules ask); an existing folder is fine. Throws Error naming the
// folder and the system's reason when it cannot be made.
void makeSettingsFolder(const QString &folder);

// Each photo as an absolute, cleaned path; relative ones against currentFolder.
QStringList absolutePaths(const QStringList &photos, const QString &currentFolder);

// Loads Qt's own Russian texts (file dialogs, folder picker, standard
// buttons) from folder into translator and installs it in the application.
// Returns false, installing nothing, when the file is not there.
bool loadQtTranslation(QTranslator &translator, const QString &folder);

// What the window's start needs of its environment: the -platform option Qt
// takes from the command line, QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY.
struct DisplayEnvironment {
    QByteArray platformOption, platformVariable, x11Display, waylandDisplay;
};

// The environment of this process, the platform option read from arguments.
DisplayEnvironment currentDisplayEnvironment(const QStringList &arguments);

// The line to print when the window surely has no display to open on (no
// platform named and neither display variable set); empty when one may be
// reached. Qt itself would abort there.
QString missingDisplayText(const DisplayEnvironment &environment);

// Watches the application object's construction: when Qt finds no platform it
// can open the window on (an X server that does not answer, a platform plugin
// that is missing), it prints one line naming Qt's reason and ends the
// process with status 2 instead of Qt's abort. Qt's platform notes that come
// before are held back and shown only when the window opens after all.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

} // namespace vindrel
