/*
 * Tests the steps between the command line and the window. Raw arguments are decoded and parsed
 * into a StartRequest, which then decides the settings folder and supplies the photo paths; making
 * that folder, finding a display and loading Qt's translation are tested on their own. File names
 * must come through with their bytes unchanged, even when they are not UTF-8, so such results are
 * encoded again before they are compared. Most rules are kept as tables of cases, with
 * SCOPED_TRACE naming the row that failed.
 */
#include "app/startup.h"
#include "base/error.h"
#include "base/filename.h"
#include "support/fixtures.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

using Action = StartRequest::Action;

// Puts the program's name in front, as in a real argument list, where the first entry is not a
// photo.
StartRequest parse(const QStringList &arguments)
{
    return parseStartArguments(QStringList{QStringLiteral("vindrel")} + arguments);
}

// The message of the Error that f throws; empty when it throws none.
template <typename F> QString errorOf(F &&f)
{
    try {
        // An exception of another type is not caught here and fails the test. An Error with an
        // empty message could not be told from success, so the callers rely on the message having
        // text.
        f();
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

// A folder whose name is given as bytes, removed with the object: the
// sandbox's own clean-up goes through Qt's conversion and cannot find it.
struct ByteNamedFolder {
    explicit ByteNamedFolder(const QByteArray &name) : path(name) { made = ::mkdir(path.constData(), 0700) == 0; }
    // rmdir() removes only an empty folder, so a test must leave nothing inside.
    ~ByteNamedFolder() { ::rmdir(path.constData()); }
    QByteArray path;
    bool made = false;
};

mode_t modeOf(const QString &path)
{
    struct stat st { };
    // A path that cannot be examined gives 0, which differs from the modes expected below, so a
    // missing folder fails the comparison.
    if (::stat(encodeFileName(path).constData(), &st) != 0)
        return 0;
    // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and sticky:
    // for a folder, 040700 becomes 0700.
    return st.st_mode & 07777;
}

} // namespace

TEST(StartArguments, ReadTheRequest)
{
    struct Case {
        QStringList arguments;
        Action action;
        SettingsPlace settings;
        QString settingsFolder;
        QStringList photos;
    };
    // Options may stand before or after the photos, and an empty argument is dropped. After "--"
    // each argument is a photo, even "--help". A usage error carries nothing over from what was
    // read before it: "--desktop --settings-dir a" comes back with StartFolder, no folder and no
    // photos.
    const Case cases[] = {
        {{}, Action::Run, SettingsPlace::StartFolder, {}, {}},
        {{"a.jpg", "/p/b.png"}, Action::Run, SettingsPlace::StartFolder, {}, {"a.jpg", "/p/b.png"}},
        {{"--desktop", "a.jpg"}, Action::Run, SettingsPlace::Desktop, {}, {"a.jpg"}},
        {{"a.jpg", "--desktop"}, Action::Run, SettingsPlace::Desktop, {}, {"a.jpg"}},
        {{"--settings-dir", "conf", "a.jpg"}, Action::Run, SettingsPlace::GivenFolder, "conf", {"a.jpg"}},
        {{"--settings-dir=/etc/x"}, Action::Run, SettingsPlace::GivenFolder, "/etc/x", {}},
        {{"--", "-dash.jpg", "--help"}, Action::Run, SettingsPlace::StartFolder, {}, {"-dash.jpg", "--help"}},
        {{"", "a.jpg"}, Action::Run, SettingsPlace::StartFolder, {}, {"a.jpg"}},
        {{"--help"}, Action::Help, SettingsPlace::StartFolder, {}, {}},
        {{"a.jpg", "-h"}, Action::Help, SettingsPlace::StartFolder, {}, {}},
        {{"--version"}, Action::Version, SettingsPlace::StartFolder, {}, {}},
        {{"-v"}, Action::Version, SettingsPlace::StartFolder, {}, {}},
        {{"--bogus", "a.jpg"}, Action::UsageError, SettingsPlace::StartFolder, {}, {}},
        {{"--settings-dir"}, Action::UsageError, SettingsPlace::StartFolder, {}, {}},
        {{"--settings-dir", ""}, Action::UsageError, SettingsPlace::StartFolder, {}, {}},
        {{"--settings-dir", "a", "--settings-dir", "b"}, Action::UsageError, SettingsPlace::StartFolder, {}, {}},
        {{"--desktop", "--settings-dir", "a"}, Action::UsageError, SettingsPlace::StartFolder, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const StartRequest request = parse(c.arguments);
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.settings, c.settings);
        EXPECT_EQ(request.settingsFolder, c.settingsFolder);
        EXPECT_EQ(request.photos, c.photos);
        if (c.action == Action::UsageError) {
            EXPECT_TRUE(request.text.startsWith(QStringLiteral("vindrel: "))) << request.text.toStdString();
            EXPECT_TRUE(request.text.contains(QStringLiteral("--help"))) << request.text.toStdString();
        }
    }
}

// Qt's own options are left to the application object, which takes them out;
// anything else wrong is reported before it exists (so without a display).
TEST(StartArguments, QtOptionsAreToldFromOurs)
{
    struct Case {
        QStringList arguments;
        bool mayBeQt;
    };
    // A single dash with a longer name may be Qt's, also when it follows a photo or has its value
    // after "=". The short "-h" and "-v", a lone "-", an unknown name with two dashes and whatever
    // follows "--" are not.
    const Case cases[] = {
        {{"-platform", "offscreen", "a.jpg"}, true},
        {{"a.jpg", "-style=fusion"}, true},
        {{"-reverse"}, true},
        {{"--bogus", "a.jpg"}, false},
        {{"-h", "-v", "-", "a.jpg"}, false},
        {{"--", "-platform"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(mayHoldQtOptions(QStringList{QStringLiteral("vindrel")} + c.arguments), c.mayBeQt);
    }
}

TEST(StartArguments, HelpShowsOptionsDefaultsAndExamples)
{
    const StartRequest version = parse({"--version"});
    // The macro is joined to the strings around it by the compiler, so it must be defined as a
    // string literal.
    EXPECT_EQ(version.text, QStringLiteral("vindrel " VINDREL_VERSION "\n"));

    const QString help = parse({"--help"}).text;
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: vindrel [options] [PHOTO...]\n"))) << help.toStdString();
    // Only the parts a user depends on are looked for, so the wording between them can change
    // without breaking the test.
    for (const char *needed : {"--help", "--version", "--desktop", "--settings-dir <DIR>", "PHOTO",
                               "Default: \"Config.ini\" in the folder the program is started from",
                               "~/.config/vindrel/Config.ini", "Examples:", "vindrel --desktop ~/Pictures/*.jpg"}) {
        SCOPED_TRACE(needed);
        EXPECT_TRUE(help.contains(QString::fromUtf8(needed)));
    }
}

// "Open with" hands over names as bytes; those that are not UTF-8 must reach
// the window as the very same bytes, and so must a settings folder.
TEST(StartArguments, NamesThatAreNotUtf8KeepTheirBytes)
{
    SandBox box;
    const QByteArray folder = "\xCF\xE0\xEF\xEA\xE0"; // "Папка" in CP1251
    const QByteArray photo = "\xD4\xEE\xF2\xEE.jpg";  // "Фото.jpg" in CP1251
    const QByteArray here = encodeFileName(box.path());
    // Declared after box and so destroyed before it: this folder is gone by the time the sandbox
    // clears up. It has to exist, because chooseSettingsFolder() refuses a folder that does not.
    const ByteNamedFolder made(here + '/' + folder);
    ASSERT_TRUE(made.made);

    // The last path goes through "sub", which is not made here. The ".." is resolved in the text
    // alone, so the result below is the file directly in the sandbox.
    const char *argv[] = {"vindrel", "--settings-dir", folder.constData(), photo.constData(), "sub/../\x94\xAE.png"};
    const StartRequest request = parseStartArguments(decodeArguments(5, argv));
    ASSERT_EQ(request.action, Action::Run);

    // Relative names are completed with the folder passed in, not with the folder the test itself
    // runs in.
    const QStringList paths = absolutePaths(request.photos, box.path());
    ASSERT_EQ(paths.size(), 2);
    EXPECT_EQ(encodeFileName(paths[0]), here + '/' + photo);
    EXPECT_EQ(encodeFileName(paths[1]), here + "/\x94\xAE.png");

    // The empty last argument does no harm, as a configuration home is needed only for a desktop
    // start.
    const QString settings = chooseSettingsFolder(request, box.path(), QString());
    EXPECT_EQ(encodeFileName(settings), here + '/' + folder);
}

TEST(SettingsFolder, ConfigHomeFollowsTheBaseDirectoryRules)
{
    struct Case {
        QByteArray xdgConfigHome, home;
        QString expected;
    };
    // An absolute XDG value wins, and a slash at its end is removed. Otherwise ".config" in the
    // home is used, if the home is absolute; with "conf" and "home" neither counts and the result
    // is empty.
    const Case cases[] = {
        {"/xdg/conf", "/home/u", "/xdg/conf"},
        {"/xdg/conf/", "/home/u", "/xdg/conf"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/conf", "/home/u/", "/home/u/.config"}, // a relative value is ignored
        {"", "", ""},
        {"conf", "home", ""},
        {"/\xE8/conf", "", decodeFileName("/\xE8/conf")}, // a byte that is not UTF-8 survives
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xdgConfigHome.toStdString() + " | " + c.home.toStdString());
        EXPECT_EQ(xdgConfigHome(c.xdgConfigHome, c.home), c.expected);
    }
}

TEST(SettingsFolder, ChoiceFollowsTheRequest)
{
    SandBox box;
    box.mkdir("conf");
    box.write("plain-file", "x");
    struct Case {
        QStringList arguments;
        QString configHome;
        QString expected; // empty: an error is expected
        const char *errorPart;
    };
    const QString here = box.path();
    const Case cases[] = {
        {{}, "/xdg", here, ""}, // a start from a terminal: ./Config.ini
        {{"--desktop"}, "/xdg", "/xdg/vindrel", ""},
        {{"--desktop"}, "", "", "neither XDG_CONFIG_HOME nor HOME"},
        {{"--settings-dir", "conf"}, "/xdg", box.file("conf"), ""},
        {{"--settings-dir", "conf/"}, "/xdg", box.file("conf"), ""},
        {{"--settings-dir", box.file("conf")}, "", box.file("conf"), ""},
        {{"--settings-dir", "missing"}, "/xdg", "", "it is not an existing folder"},
        {{"--settings-dir", "plain-file"}, "/xdg", "", "it is not an existing folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const StartRequest request = parse(c.arguments);
        ASSERT_EQ(request.action, Action::Run);
        QString chosen;
        // When the call throws, chosen is never assigned and stays empty, which is what the error
        // rows expect.
        const QString error = errorOf([&] { chosen = chooseSettingsFolder(request, here, c.configHome); });
        EXPECT_EQ(chosen, c.expected);
        // Each text contains the empty string, so this says nothing about the rows that should
        // succeed. The next but one check covers them: there must be either a folder or an error,
        // never both and never neither.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorPart))) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), !c.expected.isEmpty());
    }
}

TEST(SettingsFolder, DesktopFolderIsMadePrivateWhenMissing)
{
    SandBox box;
    // Neither "home" nor ".config" exists yet, so the whole chain of folders has to be made.
    const QString configHome = box.file("home/.config");
    const QString folder = chooseSettingsFolder(parse({"--desktop"}), box.path(), configHome);

    EXPECT_TRUE(errorOf([&] { makeSettingsFolder(folder); }).isEmpty());
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    // The folder above is new as well and must be just as private, not only the last one.
    EXPECT_EQ(modeOf(configHome), mode_t(0700));
    // A second start finds it there.
    EXPECT_TRUE(errorOf([&] { makeSettingsFolder(folder); }).isEmpty());

    // A file where a folder must go: the error names the folder and the reason.
    box.write("blocked", "x");
    // Here the file stands where the parent folder should be, so making the folder fails. The case
    // further down has the file at the very name asked for, which gets a message of its own.
    const QString error = errorOf([&] { makeSettingsFolder(box.file("blocked/vindrel")); });
    EXPECT_TRUE(
        error.contains(QStringLiteral("cannot make the settings folder \"%1\"").arg(box.file("blocked/vindrel"))))
        << error.toStdString();
    const QString inTheWay = errorOf([&] { makeSettingsFolder(box.file("blocked")); });
    EXPECT_TRUE(inTheWay.contains(QStringLiteral("a file of that name is in the way"))) << inTheWay.toStdString();
}

TEST(StartFolder, CurrentFolderKeepsBytesThatAreNotUtf8)
{
    SandBox box;
    const QByteArray folder = encodeFileName(box.path()) + "/\xCF\xE0\xEF\xEA\xE0";
    const ByteNamedFolder made(folder);
    ASSERT_TRUE(made.made);
    // The current folder belongs to the whole process, so it is remembered here and put back for
    // the tests that follow.
    const QString old = currentFolder();
    ASSERT_EQ(::chdir(folder.constData()), 0);
    const QString read = currentFolder();
    // Going back comes before the comparison and before made removes the folder; otherwise the
    // process could be left in a folder that no longer exists. The old name is encoded again,
    // since chdir() takes bytes.
    ASSERT_EQ(::chdir(encodeFileName(old).constData()), 0);
    EXPECT_EQ(encodeFileName(read), folder);
}

// Qt's own dialogs and buttons speak Russian like the rest of the window;
// without the translation file they stay as they are, and that is no error.
TEST(QtTranslation, LoadsWhenThereAndMissingIsNoError)
{
    const char *context = "QPlatformTheme";
    const char *source = "Cancel";
    // The checks below prove something only if the text starts out untranslated.
    ASSERT_EQ(QCoreApplication::translate(context, source), QString::fromUtf8(source));

    SandBox empty;
    QTranslator absent;
    EXPECT_FALSE(loadQtTranslation(absent, empty.path()));
    EXPECT_EQ(QCoreApplication::translate(context, source), QString::fromUtf8(source));

    QTranslator russian;
    ASSERT_TRUE(loadQtTranslation(russian, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        << "qtbase_ru.qm is missing from " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
        << " (Debian package qt6-translations-l10n)";
    // No installTranslator() is called here, so loadQtTranslation() must have installed the
    // translator as well as read its file.
    EXPECT_EQ(QCoreApplication::translate(context, source), QStringLiteral("Отмена"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));
    // Translators apply to the whole application, so this one is taken out again and later tests
    // see the source texts.
    QCoreApplication::removeTranslator(&russian);
}

TEST(DisplayCheck, OnlyAStartWithNowhereToShowTheWindowIsStopped)
{
    struct Case {
        DisplayEnvironment environment;
        bool stopped;
    };
    // One filled value of the four is enough to go on: a platform from the option or the variable,
    // an X11 display or a Wayland one. The start is stopped only when all four are empty.
    const Case cases[] = {
        {{"", "", "", ""}, true},           {{"", "", ":0", ""}, false}, {{"", "", "", "wayland-0"}, false},
        {{"", "offscreen", "", ""}, false}, // a platform named on purpose is Qt's to try
        {{"vnc", "", "", ""}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.environment.platformOption.toStdString() + " | " + c.environment.platformVariable.toStdString() +
                     " | " + c.environment.x11Display.toStdString() + " | " +
                     c.environment.waylandDisplay.toStdString());
        const QString text = missingDisplayText(c.environment);
        EXPECT_EQ(!text.isEmpty(), c.stopped);
        if (c.stopped) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("vindrel: no display"))) << text.toStdString();
            // One line end in all: the message is a single line for the terminal.
            EXPECT_EQ(text.count(u'\n'), 1);
        }
    }
}

TEST(DisplayCheck, PlatformOptionIsReadFromTheCommandLine)
{
    // The value is the argument after the option, which may be written with one dash or two. When
    // the option comes last there is no value to take, and the result is empty.
    EXPECT_EQ(currentDisplayEnvironment({"vindrel", "-platform", "vnc", "a.jpg"}).platformOption, "vnc");
    EXPECT_EQ(currentDisplayEnvironment({"vindrel", "--platform", "offscreen"}).platformOption, "offscreen");
    EXPECT_EQ(currentDisplayEnvironment({"vindrel", "a.jpg", "-platform"}).platformOption, "");
}
