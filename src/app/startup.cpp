/*
 * Turns a command line into a StartRequest, works out and creates the settings folder, and deals
 * with a display that cannot be opened. Parsing and the display check need no application object
 * and belong before it is made; loading the translation needs one. The display check catches only
 * the case where nothing names a display or platform; other failures surface while Qt constructs
 * the application, when PlatformStartGuard has its message handler installed. Handler and guard
 * share their state through gWatch.
 */
#include "app/startup.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/filesystem.h"
#include "base/process.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vindrel {

namespace {

const QString kProgram = QStringLiteral("vindrel");
const QString kSettingsSubfolder = QStringLiteral("vindrel");

const QString kDescription =
    QStringLiteral("Prepares photos for publication: fits each one to a maximum side, stamps a logo\n"
                   "and saves it as a new quality-100 JPEG file. Nothing is ever overwritten.");

// Shown after the options: the defaults and two examples.
const QString kClosingHelp =
    QStringLiteral("\nSettings:\n"
                   "  Default: \"Config.ini\" in the folder the program is started from.\n"
                   "  --desktop: $XDG_CONFIG_HOME/vindrel/Config.ini (by default\n"
                   "  ~/.config/vindrel/Config.ini). They are read at start and written when\n"
                   "  the window closes.\n"
                   "\nExamples:\n"
                   "  vindrel                          settings from ./Config.ini, an empty list\n"
                   "  vindrel --desktop ~/Pictures/*.jpg\n"
                   "                                   desktop settings, those photos listed\n");

// The same option objects are registered in describe and queried in parseStartArguments, so each
// name is spelled once.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Print this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Print the version and exit.")};
    QCommandLineOption desktop{QStringLiteral("desktop"),
                               QStringLiteral("Keep the settings in the desktop's configuration folder "
                                              "($XDG_CONFIG_HOME/vindrel, made when needed). The desktop "
                                              "entry starts the program this way.")};
    // The third argument names a value, which makes this option take one; the other three are
    // plain flags.
    QCommandLineOption settingsDir{QStringLiteral("settings-dir"),
                                   QStringLiteral("Keep the settings in DIR/Config.ini; DIR must exist."),
                                   QStringLiteral("DIR")};
};

// Help and version are added as ordinary options, so the parser only records them and
// parseStartArguments decides what they do.
void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(kDescription);
    parser.addOptions({options.help, options.version, options.desktop, options.settingsDir});
    parser.addPositionalArgument(QStringLiteral("PHOTO"),
                                 QStringLiteral("Photos to list once the window is up, checked as the file "
                                                "dialog checks them (a file manager's \"Open with\")."),
                                 QStringLiteral("[PHOTO...]"));
}

// Qt's text with our program's name on the usage line (with no application
// object Qt cannot know it), followed by the defaults and the examples.
QString helpText(const QCommandLineParser &parser)
{
    const QString qtText = parser.helpText();
    // Qt's first line is dropped but its newline kept, so the remaining text follows straight
    // after our usage line.
    return QStringLiteral("Usage: %1 [options] [PHOTO...]").arg(kProgram) + qtText.mid(qtText.indexOf(u'\n')) +
           kClosingHelp;
}

StartRequest usageError(const QString &what)
{
    StartRequest request;
    request.action = StartRequest::Action::UsageError;
    // Both values go in through one arg call, so a "%1" inside what, which may quote the user's
    // own words, is not substituted again.
    request.text = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(kProgram, what);
    return request;
}

bool isFolder(const QString &path)
{
    return pathKind(path) == PathKind::Folder;
}

const QString kNoWindowHint =
    QStringLiteral("start it from a desktop session (vindrel-batch does the same job without a window)");

// A message Qt sent while the application object was being made.
struct HeldMessage {
    QtMsgType type;
    const char *category; // Qt's categories are static strings
    QString text;
};

// The guard's state: one application object is made per process.
struct PlatformWatch {
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
};
// Global because a Qt message handler is a plain function with no user data. It is set only while
// a PlatformStartGuard lives, so guards must not overlap.
PlatformWatch *gWatch = nullptr;

bool isPlatformNote(const QMessageLogContext &context)
{
    // Compares the first 6 characters, so "qt.qpa" matches and so do its subcategories, such as
    // "qt.qpa.xcb".
    return context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
}

// Qt's reason for the failure: its first platform note (such as "could not
// connect to display :1"), else the first line of the fatal message.
QString platformFailureReason(const QString &fatalText)
{
    for (const HeldMessage &message : gWatch->held) {
        if (!message.text.isEmpty())
            return message.text;
    }
    return fatalText.section(u'\n', 0, 0);
}

void watchPlatformMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Any fatal message that arrives while the guard lives ends the process here, whatever its
    // category. Returning would let Qt abort. The test comes before the one for platform notes, so
    // a fatal message is never just held back.
    if (type == QtFatalMsg) {
        const QString line = QStringLiteral("%1: cannot open the window: %2; %3\n")
                                 .arg(kProgram, platformFailureReason(text).trimmed(), kNoWindowHint);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        // _Exit runs no destructors or exit handlers and need not flush streams, so the line is
        // pushed out first.
        std::fflush(stderr);
        std::_Exit(2);
    }
    if (isPlatformNote(context)) {
        gWatch->held.push_back({type, context.category, text});
        return;
    }
    gWatch->previous(type, context, text);
}

} // namespace

StartRequest parseStartArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    // parse, unlike process, neither prints nor exits. A command line it cannot read is a usage
    // error even when --help is also on it.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    StartRequest request;
    // Help, then version, win over the checks below: "--help --desktop --settings-dir a" prints
    // the help instead of reporting the conflict.
    if (parser.isSet(options.help)) {
        request.action = StartRequest::Action::Help;
        request.text = helpText(parser);
        return request;
    }
    if (parser.isSet(options.version)) {
        request.action = StartRequest::Action::Version;
        request.text = QStringLiteral("%1 %2\n").arg(kProgram, QStringLiteral(VINDREL_VERSION));
        return request;
    }
    // One entry per occurrence, so giving the same folder twice is also refused.
    const QStringList folders = parser.values(options.settingsDir);
    if (folders.size() > 1)
        return usageError(QStringLiteral("--settings-dir is given more than once."));
    // An empty value, as in "--settings-dir=", parses without error and has to be caught here.
    if (!folders.isEmpty() && folders.front().isEmpty())
        return usageError(QStringLiteral("--settings-dir needs a folder."));
    if (!folders.isEmpty() && parser.isSet(options.desktop))
        return usageError(QStringLiteral("--desktop and --settings-dir name two places for the settings; give one."));

    if (parser.isSet(options.desktop))
        request.settings = SettingsPlace::Desktop;
    if (!folders.isEmpty()) {
        request.settings = SettingsPlace::GivenFolder;
        request.settingsFolder = folders.front();
    }
    // Empty arguments name no file and are dropped; the others keep their order and are not
    // checked for existence.
    for (const QString &photo : parser.positionalArguments()) {
        if (!photo.isEmpty())
            request.photos << photo;
    }
    return request;
}

bool mayHoldQtOptions(const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QStringLiteral("--"))
            return false;
        // The length test lets "-h" and a lone "-" pass, and the second character lets "--desktop"
        // pass, while "-style=fusion" gives true. Joined letters such as "-hv" do too, so true
        // means only that Qt options are possible.
        if (argument.size() > 2 && argument[0] == u'-' && argument[1] != u'-')
            return true;
    }
    return false;
}

// An unset or empty variable does not start with "/" and falls through to the next choice. With
// only HOME=/home/user/ set, the result is "/home/user/.config".
QString xdgConfigHome(const QByteArray &xdgConfigHomeVariable, const QByteArray &homeVariable)
{
    // The rules ignore a relative value: it would depend on where a program starts.
    const QString configured = decodeFileName(xdgConfigHomeVariable);
    if (configured.startsWith(u'/'))
        return QDir::cleanPath(configured);
    const QString home = decodeFileName(homeVariable);
    if (home.startsWith(u'/'))
        return QDir::cleanPath(home + QStringLiteral("/.config"));
    return QString();
}

// Only a given folder has to exist already. The desktop folder is returned unchecked, for
// makeSettingsFolder to create.
QString chooseSettingsFolder(const StartRequest &request, const QString &currentFolder, const QString &configHome)
{
    switch (request.settings) {
    case SettingsPlace::StartFolder: return QDir::cleanPath(currentFolder);
    case SettingsPlace::Desktop:
        if (configHome.isEmpty())
            throw Error(QStringLiteral("cannot find the desktop's configuration folder: neither XDG_CONFIG_HOME "
                                       "nor HOME holds an absolute path"));
        return configHome + u'/' + kSettingsSubfolder;
    case SettingsPlace::GivenFolder: {
        // Resolved before the check, so that the test and the error message concern the same
        // absolute path.
        const QString folder = absolutePath(request.settingsFolder, currentFolder);
        if (!isFolder(folder))
            throw Error(QStringLiteral("cannot keep the settings in \"%1\": it is not an existing folder")
                            .arg(displayFileName(folder)));
        return folder;
    }
    }
    // Reached only when settings holds none of the enumerators, since each case returns or throws.
    return QString();
}

void makeSettingsFolder(const QString &folder)
{
    // Cleaning removes doubled and trailing separators, so each "/" after the first ends exactly
    // one level.
    const QByteArray path = encodeFileName(QDir::cleanPath(folder));
    // Each missing level in turn, from the root down.
    for (qsizetype end = path.indexOf('/', 1);; end = path.indexOf('/', end + 1)) {
        // For "/home/user/.config/vindrel" the levels are "/home", "/home/user",
        // "/home/user/.config" and, once no separator is left and end is negative, the whole path.
        // The search starts at 1 to skip the root.
        const QByteArray level = end < 0 ? path : path.left(end);
        // EEXIST is tolerated because another process may make the folder between the test and
        // mkdir. Folders already there keep their mode.
        if (!isFolder(decodeFileName(level)) && ::mkdir(level.constData(), 0700) != 0 && errno != EEXIST)
            throw Error(QStringLiteral("cannot make the settings folder \"%1\": %2")
                            .arg(displayFileName(decodeFileName(level)), systemErrorText(errno)));
        if (end < 0)
            break;
    }
    // A plain file at the last level also gives EEXIST and slips through the loop; this test
    // catches it.
    if (!isFolder(folder))
        throw Error(QStringLiteral("cannot make the settings folder \"%1\": a file of that name is in the way")
                        .arg(displayFileName(folder)));
}

QStringList absolutePaths(const QStringList &photos, const QString &currentFolder)
{
    QStringList paths;
    for (const QString &photo : photos)
        paths << absolutePath(photo, currentFolder);
    return paths;
}

bool loadQtTranslation(QTranslator &translator, const QString &folder)
{
    // The window speaks Russian whatever the desktop's language, so Qt's
    // own dialogs follow it rather than the system locale.
    if (!translator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                         folder))
        return false;
    // The application keeps only a pointer, so translator must live as long as its texts are
    // wanted; its destructor removes it again.
    return QCoreApplication::installTranslator(&translator);
}

DisplayEnvironment currentDisplayEnvironment(const QStringList &arguments)
{
    DisplayEnvironment environment;
    // Qt takes "-platform NAME" (also with two dashes) before anything else.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        // The loop bound guarantees a following argument, so a trailing "-platform" without a name
        // is ignored. When the option is repeated, the last name is kept.
        if (arguments[i] == QStringLiteral("-platform") || arguments[i] == QStringLiteral("--platform"))
            environment.platformOption = encodeFileName(arguments[i + 1]);
    }
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
    // missingDisplayText treats the two alike.
    environment.platformVariable = qgetenv("QT_QPA_PLATFORM");
    environment.x11Display = qgetenv("DISPLAY");
    environment.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    return environment;
}

QString missingDisplayText(const DisplayEnvironment &environment)
{
    // A platform named on purpose (offscreen, vnc, eglfs…) may need no display:
    // Qt is left to try it, under PlatformStartGuard.
    if (!environment.platformOption.isEmpty() || !environment.platformVariable.isEmpty())
        return QString();
    // A set variable proves only that a display is named. Whether it answers shows when Qt
    // connects, under PlatformStartGuard.
    if (!environment.x11Display.isEmpty() || !environment.waylandDisplay.isEmpty())
        return QString();
    return QStringLiteral("%1: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); %2\n")
        .arg(kProgram, kNoWindowHint);
}

// Create it just before the application object and destroy it once that is constructed; while it
// lives, platform notes are withheld and any fatal message ends the process.
PlatformStartGuard::PlatformStartGuard()
{
    // Must exist before the handler is installed, because the handler uses gWatch without testing
    // it.
    gWatch = new PlatformWatch;
    gWatch->previous = qInstallMessageHandler(watchPlatformMessages);
}

PlatformStartGuard::~PlatformStartGuard()
{
    // The old handler goes back first, so no new message reaches watchPlatformMessages once gWatch
    // is deleted.
    qInstallMessageHandler(gWatch->previous);
    // The window opened after all: Qt's notes on the way are shown as usual.
    for (const HeldMessage &message : gWatch->held) {
        // Only type, category and text were held, so the replayed context has no file, line or
        // function.
        const QMessageLogContext context(nullptr, 0, nullptr, message.category);
        gWatch->previous(message.type, context, message.text);
    }
    delete gWatch;
    gWatch = nullptr;
}

} // namespace vindrel
