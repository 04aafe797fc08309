/*
 * Runs loadSettings and saveSettings against real files, each in a sandbox folder of its own, and
 * compares both the settings read back and the exact text left on disk. Most tests build a
 * Settings from changedSettings, save it, look at the file through filledLines and load it again;
 * the others write the text by hand and only read it. A plain save gives 14 filled lines, four
 * section headings and ten keys, and many tests lean on that count to show that nothing was added
 * or lost. Keys beyond those ten appear only while their member is away from its default, so new
 * members have to keep to that rule or the counts break.
 */
#include "settings/settingsfile.h"

#include "base/error.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <ostream>
#include <unistd.h>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel {
namespace {

using test::SandBox;

// Compares member by member with EXPECT, so that one run lists every listed member that differs,
// under its own name. The members for coding, stamp text and accepting damaged files are not
// looked at here; tests that change those use == on the whole Settings or check the member
// directly.
void expectSettings(const Settings &actual, const Settings &expected)
{
    EXPECT_EQ(actual.lastPathDir, expected.lastPathDir);
    EXPECT_EQ(actual.lastPathSave, expected.lastPathSave);
    EXPECT_EQ(actual.widthHeight, expected.widthHeight);
    EXPECT_EQ(actual.logoFileName, expected.logoFileName);
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.zoom, expected.zoom);
    EXPECT_EQ(actual.marginX, expected.marginX);
    EXPECT_EQ(actual.marginY, expected.marginY);
    EXPECT_EQ(actual.selfPath, expected.selfPath);
    EXPECT_EQ(actual.savePath, expected.savePath);
    EXPECT_EQ(actual.shrinkOnly, expected.shrinkOnly);
}

// The file's lines that hold something, without their line ends.
QStringList filledLines(const QString &path)
{
    // Blank lines are left out, so the tests do not depend on the empty lines a save puts between
    // sections. Only LF splits the text: a CR before it stays on its line and makes an exact
    // comparison fail, which shows up wrong line ends.
    QStringList lines;
    for (const QString &line : QString::fromUtf8(test::readFile(path)).split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines << line;
    return lines;
}

// Passes only if save throws an Error whose message names the path in the platform's own
// separators. A save that returns normally is recorded as a failure; an exception of another type
// is not caught here and fails the test through the framework.
void expectWriteError(const QString &path, const std::function<void()> &save)
{
    try {
        save();
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_EQ(error.message(), "Unable to write to " + QDir::toNativeSeparators(path));
    }
}

// Settings with every member away from its default.
Settings changedSettings()
{
    // The members not set here keep their defaults, so a save of these settings writes the ten
    // basic keys and no optional ones. Tests that expect 14 lines rely on this. Several values are
    // chosen to be awkward: a path with blanks and Cyrillic letters, a negative position and
    // margin, and a zero that must be stored like any other number.
    Settings s;
    s.lastPathDir = QStringLiteral("/home/юля/Фото с моря");
    s.lastPathSave = QStringLiteral("/tmp/out dir");
    s.widthHeight = 800;
    s.logoFileName = QStringLiteral("/l/logo.png");
    s.position = -1;
    s.zoom = 10;
    s.marginX = -20;
    s.marginY = 0;
    s.selfPath = false;
    s.savePath = QStringLiteral("/o/");
    return s;
}

// Reads one small file per case and expects the defaults with only the named changes. Bad or
// unknown input does not stop the reading: a wrong value leaves that one member at its default,
// and the lines after it still count.
TEST(SettingsFile, LoadsStoredText)
{
    const QString longText(3000, u'a');
    // Text is cut at 2047 UTF-16 units. The emoji takes two of them, at indexes 2046 and 2047, so
    // a plain cut would keep its first half alone. The whole character has to go instead, which
    // leaves the 2046 letters before it.
    const QString surrogateAtCut = QString(2046, u'b') + QStringLiteral("😀") + QStringLiteral("tail");
    struct Case {
        const char *name;
        std::optional<QByteArray> file; // nullopt: no file at all
        std::function<void(Settings &)> change;
    };
    // SelfPath is on by default, so the cases that set it to true expect either a number other
    // than 0 or a value that was ignored. In the last case the line without an equals sign and the
    // line without a name are both skipped, and MarginX after them is still read.
    const Case cases[] = {
        {"missing file", std::nullopt, [](Settings &) {}},
        {"empty file", QByteArray(), [](Settings &) {}},
        {"every key",
         "[Open]\nLastPathDir=/home/юля/Фото с моря\nLastPathSave=/tmp/out dir\n"
         "[Resize]\nWidthHeight=800\n"
         "[Logo]\nFileName=/l/logo.png\nPosition=-1\nZoom=10\nMarginX=-20\nMarginY=0\n"
         "[Save]\nSelfPath=0\nPath=/o/\n",
         [](Settings &s) { s = changedSettings(); }},
        {"position out of the corners", "[Logo]\nPosition=7\n", [](Settings &s) { s.position = 7; }},
        {"no clamping", "[Resize]\nWidthHeight=10\n[Logo]\nZoom=250\nMarginX=-20\n",
         [](Settings &s) {
             // Loading applies no limits of its own: odd sizes, large zooms and negative margins
             // arrive as they were written, so code that uses them has to cope with any int.
             s.widthHeight = 10;
             s.zoom = 250;
             s.marginX = -20;
         }},
        {"any integer but 0 is true", "[Save]\nSelfPath=2\n", [](Settings &s) { s.selfPath = true; }},
        {"0 is false", "[Save]\nSelfPath=0\n", [](Settings &s) { s.selfPath = false; }},
        {"hexadecimal 0 is false", "[Save]\nSelfPath=$0\n", [](Settings &s) { s.selfPath = false; }},
        {"a word keeps the default", "[Save]\nSelfPath=false\n", [](Settings &s) { s.selfPath = true; }},
        {"hexadecimal", "[Resize]\nWidthHeight=$1F4\n[Logo]\nMarginX=$FFFFFFFF\nMarginY=0x10\n",
         [](Settings &s) {
             // A dollar sign or 0x starts a hexadecimal number: 1F4 is 256 + 240 + 4 = 500.
             s.widthHeight = 500;
             // Hexadecimal may fill all 32 bits and is then taken as a signed int, so eight F
             // digits give -1. A decimal number has to fit: 2147483648 in the next case is one
             // above INT_MAX and leaves the default.
             s.marginX = -1;
             s.marginY = 16;
         }},
        {"not integers keep the defaults",
         "[Resize]\nWidthHeight=abc\n[Logo]\nPosition=\nZoom=1.5\nMarginX=12 3\nMarginY=2147483648\n",
         [](Settings &) {}},
        {"blanks around values", "[Logo]\nZoom =  5  \nFileName=   /a b/c.png   \n",
         [](Settings &s) {
             s.zoom = 5;
             // Only the blanks around the value go; the one inside the path stays.
             s.logoFileName = QStringLiteral("/a b/c.png");
         }},
        {"quotes are taken off", "[Logo]\nZoom=\"5\"\nFileName=\" padded \"\n",
         [](Settings &s) {
             s.zoom = 5;
             // One pair of quotes is removed after the outer blanks, so blanks inside the quotes
             // survive. This is what lets padded text be stored at all.
             s.logoFileName = QStringLiteral(" padded ");
         }},
        {"long text is cut", "[Open]\nLastPathDir=" + longText.toUtf8() + "\n",
         [&](Settings &s) { s.lastPathDir = longText.left(2047); }},
        {"never half a character", "[Save]\nPath=" + surrogateAtCut.toUtf8() + "\n",
         [](Settings &s) { s.savePath = QString(2046, u'b'); }},
        {"names in any case", "[LOGO]\nzoom=5\nMARGINY=7\n[open]\nlastpathsave=/x\n",
         [](Settings &s) {
             // Section and key names match in any case, so files edited by hand still work.
             s.zoom = 5;
             s.marginY = 7;
             s.lastPathSave = QStringLiteral("/x");
         }},
        {"first of repeated keys", "[Logo]\nZoom=5\nZoom=6\n", [](Settings &s) { s.zoom = 5; }},
        {"Windows line ends and a byte order mark", "\xEF\xBB\xBF[Logo]\r\nZoom=5\r\nMarginX=3\r\n",
         [](Settings &s) {
             // The mark must not become part of the first section's name, or Zoom would be read as
             // a key of an unknown section.
             s.zoom = 5;
             s.marginX = 3;
         }},
        {"key in another section", "[Save]\nZoom=5\n[Logo]\nSelfPath=0\n", [](Settings &) {}},
        {"comments and junk", "; Zoom=5\n[Logo]\n# Zoom=6\nZoom\n=7\nMarginX=9\n", [](Settings &s) { s.marginX = 9; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SandBox box;
        const QString path = box.file(QStringLiteral("Config.ini"));
        // No file and an empty file are separate cases, and both must give the defaults.
        if (c.file)
            box.write(QStringLiteral("Config.ini"), *c.file);
        // Starting from a default Settings means that a member changed by mistake fails the case
        // as well, not just the ones it is about.
        Settings expected;
        c.change(expected);
        expectSettings(loadSettings(path), expected);
    }
}

TEST(SettingsFile, UnreadableFileGivesDefaults)
{
    SandBox box;
    // A folder in the file's place cannot be read as a file, even by root, so the test needs no
    // permission bits. Loading gives plain defaults and does not throw.
    const QString path = box.mkdir(QStringLiteral("Config.ini"));
    expectSettings(loadSettings(path), Settings());
}

TEST(SettingsFile, NewFileHoldsTheTenKeysInOrder)
{
    SandBox box;
    const QString path = box.file(QStringLiteral("Config.ini"));
    saveSettings(path, changedSettings());
    // The order of sections and keys is part of the check, and so is the spelling: no blanks
    // around the equals sign, and false stored as 0.
    const QStringList expected = {
        "[Open]",
        "LastPathDir=/home/юля/Фото с моря",
        "LastPathSave=/tmp/out dir",
        "[Resize]",
        "WidthHeight=800",
        "[Logo]",
        "FileName=/l/logo.png",
        "Position=-1",
        "Zoom=10",
        "MarginX=-20",
        "MarginY=0",
        "[Save]",
        "SelfPath=0",
        "Path=/o/",
    };
    EXPECT_EQ(filledLines(path), expected);
    expectSettings(loadSettings(path), changedSettings());
}

TEST(SettingsFile, KeepsWhatItDoesNotKnow)
{
    SandBox box;
    const QString path = box.write(QStringLiteral("Config.ini"), "; Vindrel settings\n"
                                                                 "; edited by hand\n"
                                                                 "\n"
                                                                 "[Window]\n"
                                                                 "Left=10\n"
                                                                 "Top=\"20\"\n"
                                                                 "\n"
                                                                 "[logo]\n"
                                                                 "; chosen for the blog\n"
                                                                 "zoom=5\n"
                                                                 "Extra = kept value\n"
                                                                 "Block=<<<END\n"
                                                                 "[Empty]\n"
                                                                 "[Open]\n"
                                                                 "LastPathDir=first\n"
                                                                 "LastPathDir=second\n"
                                                                 "\n"
                                                                 "; closing note\n"
                                                                 "# another\n");
    // The save works inside the existing text. Known keys are replaced where they stand and take
    // the standard spelling, while the heading [logo] keeps its own. Keys missing from a section
    // go after its last line, and missing sections after the last section but before the closing
    // comments. The repeated LastPathDir shrinks to one line, and blanks around the equals sign of
    // a foreign key go. Block=<<<END is an ordinary value and must not swallow the lines below it.
    saveSettings(path, changedSettings());
    const QStringList expected = {
        "; Vindrel settings",
        "; edited by hand",
        "[Window]",
        "Left=10",
        "Top=\"20\"",
        "[logo]",
        "; chosen for the blog",
        "Zoom=10",
        "Extra=kept value",
        "Block=<<<END",
        "FileName=/l/logo.png",
        "Position=-1",
        "MarginX=-20",
        "MarginY=0",
        "[Empty]",
        "[Open]",
        "LastPathDir=/home/юля/Фото с моря",
        "LastPathSave=/tmp/out dir",
        "[Resize]",
        "WidthHeight=800",
        "[Save]",
        "SelfPath=0",
        "Path=/o/",
        "; closing note",
        "# another",
    };
    EXPECT_EQ(filledLines(path), expected);
    expectSettings(loadSettings(path), changedSettings());

    // A second save finds everything where the first one put it.
    const QByteArray first = test::readFile(path);
    // Compares whole bytes, blank lines included, which filledLines would hide. A save that
    // shifted anything would let the file drift a little with every run.
    saveSettings(path, changedSettings());
    EXPECT_EQ(test::readFile(path), first);
}

TEST(SettingsFile, KeepsACommentOnlyFile)
{
    SandBox box;
    // The line ends are mixed on purpose. The lines expected below carry no CR, so the save has
    // brought the file to LF throughout.
    const QString path = box.write(QStringLiteral("Config.ini"), "; one\n\n; two\r\n");
    saveSettings(path, Settings());
    const QStringList lines = filledLines(path);
    // Two comments and the 14 lines of a plain save. With no section in the file the comments stay
    // at the top, ahead of [Open].
    ASSERT_EQ(lines.size(), 2 + 14);
    EXPECT_EQ(lines.mid(0, 3), QStringList({"; one", "; two", "[Open]"}));
}

TEST(SettingsFile, TextComesBackUnchanged)
{
    // Each text would change if it were written bare and then read by the rules above: outer
    // blanks would be trimmed and a pair of quotes taken off. Others look like syntax, such as a
    // comment, a section or a block start. 2047 units is the longest text that is read uncut.
    const QString texts[] = {
        QStringLiteral("/home/пользователь/Фото 2024/"),
        QStringLiteral("/tmp/my photos/out dir/"),
        QStringLiteral("  padded  "),
        QStringLiteral("\ttabbed\t"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("\"half"),
        QStringLiteral("half\""),
        QStringLiteral("\""),
        QStringLiteral("\" \""),
        QStringLiteral("a=b;c#d [e]"),
        QStringLiteral("; not a comment"),
        QStringLiteral("<<<END"),
        QStringLiteral("C:\\Фото\\logo.png"),
        QStringLiteral("/фото/😀.png"),
        QString(2047, u'z'),
        QString(),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        SandBox box;
        const QString path = box.file(QStringLiteral("Config.ini"));
        Settings s;
        s.lastPathDir = text;
        s.lastPathSave = text;
        s.logoFileName = text;
        s.savePath = text;
        saveSettings(path, s);
        // The second save has to find and replace the quoted or odd values from the first, not add
        // keys beside them.
        saveSettings(path, s); // over the file it wrote
        expectSettings(loadSettings(path), s);
        // Still 14 lines, so no text spilled onto a line of its own and no key was doubled.
        EXPECT_EQ(filledLines(path).size(), 14);
    }
}

TEST(SettingsFile, NumbersComeBackUnchanged)
{
    const int numbers[] = {INT_MIN, -1, 0, 1, 8000, 9000, INT_MAX};
    for (const int n : numbers) {
        SCOPED_TRACE(n);
        SandBox box;
        const QString path = box.file(QStringLiteral("Config.ini"));
        Settings s;
        s.widthHeight = n;
        s.position = n;
        s.zoom = n;
        s.marginX = n;
        // Negating INT_MIN overflows an int, which is undefined, so INT_MAX stands in for it.
        s.marginY = n == INT_MIN ? INT_MAX : -n;
        s.selfPath = n != 0;
        saveSettings(path, s);
        expectSettings(loadSettings(path), s);
    }
}

TEST(SettingsFile, LineBreakCannotAddKeys)
{
    SandBox box;
    const QString path = box.file(QStringLiteral("Config.ini"));
    Settings s;
    s.zoom = 7;
    // Written as it is, this text would put a section heading and a Zoom line of its own into the
    // file.
    s.lastPathDir = QStringLiteral("/a\n[Logo]\nZoom=99");
    s.savePath = QStringLiteral("x\r\ny");
    saveSettings(path, s);

    // Both keys are still there, but with empty values: a text with a line break is dropped whole,
    // not shortened or joined. Zoom must read back as 7, not 99.
    EXPECT_EQ(filledLines(path).size(), 14);
    Settings expected = s;
    expected.lastPathDir.clear();
    expected.savePath.clear();
    expectSettings(loadSettings(path), expected);
}

TEST(SettingsFile, FailureNamesThePath)
{
    SandBox box;
    const QString inMissingFolder = box.file(QStringLiteral("gone/Config.ini"));
    expectWriteError(inMissingFolder, [&] { saveSettings(inMissingFolder, Settings()); });
    // The failed save must not have created the missing folder and file on its way.
    EXPECT_FALSE(QFile::exists(inMissingFolder));

    // A folder in the file's place stays as it is.
    const QString folder = box.mkdir(QStringLiteral("Config.ini"));
    // With something inside, the test can also tell that the folder was not replaced or emptied.
    box.write(QStringLiteral("Config.ini/inside"), "x");
    expectWriteError(folder, [&] { saveSettings(folder, Settings()); });
    EXPECT_EQ(test::readFile(folder + QStringLiteral("/inside")), "x");
}

TEST(SettingsFile, FailureLeavesTheOldFileWhole)
{
    // Root may write in spite of the permission bits, so the saves below would succeed and the
    // test would fail for no reason.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const QByteArray old = "; mine\n[Logo]\nZoom=5\n";

    SandBox box;
    const QString readOnly = box.mkdir(QStringLiteral("locked"));
    const QString lockedFile = box.write(QStringLiteral("locked/Config.ini"), old);
    // Without the write bit no file can be created, renamed or removed in the folder, while the
    // old file can still be reached and read.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    expectWriteError(lockedFile, [&] { saveSettings(lockedFile, changedSettings()); });
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(test::readFile(lockedFile), old);
    // Hidden entries are listed too, so a temporary file left behind by the failed save would show
    // up under any name.
    EXPECT_EQ(QDir(readOnly).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"Config.ini"});

    // Saving over a file it cannot read would drop the keys of others.
    const QString hidden = box.write(QStringLiteral("Config.ini"), old);
    QFile::setPermissions(hidden, QFileDevice::WriteOwner);
    expectWriteError(hidden, [&] { saveSettings(hidden, changedSettings()); });
    // The read permission has to come back first, or the check below could not see the content.
    QFile::setPermissions(hidden, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(test::readFile(hidden), old);
}

// The flags written only while set: ShrinkOnly and AcceptDamaged.
TEST(SettingsFile, FlagsWrittenOnlyWhenSetAreStoredOnlyWhileSet)
{
    // Pointers to members let one loop run the same steps for each flag. A new flag of this kind
    // needs only a row here.
    const struct {
        bool Settings::*flag;
        const char *line;
        const char *byHand; // the key written by hand, another case, another true number
    } cases[] = {
        {&Settings::shrinkOnly, "ShrinkOnly=1", "[resize]\nshrinkonly=$1\n"},
        {&Settings::acceptDamaged, "AcceptDamaged=1", "[SAVE]\nacceptdamaged=7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SandBox box;
        const QString path = box.file(QStringLiteral("Config.ini"));
        Settings settings = changedSettings();
        settings.*c.flag = true;
        saveSettings(path, settings);
        EXPECT_TRUE(filledLines(path).contains(QLatin1String(c.line)));
        EXPECT_TRUE(loadSettings(path).*c.flag);

        // Turned off, the key goes and the file is the ten keys again.
        settings.*c.flag = false;
        saveSettings(path, settings);
        EXPECT_EQ(filledLines(path).size(), 14);
        // Taking off the last two characters leaves the bare key name, so a line such as
        // ShrinkOnly=0 fails the check as well.
        EXPECT_FALSE(filledLines(path).join('\n').contains(QLatin1String(c.line).chopped(2)));
        EXPECT_FALSE(loadSettings(path).*c.flag);

        // Written by hand in any case and as any true number, it reads as set.
        box.write(QStringLiteral("Config.ini"), c.byHand);
        EXPECT_TRUE(loadSettings(path).*c.flag);
    }
}

// The file's coding: each key is written only while it differs from its
// default, so a usual file keeps its ten keys; the metadata choice is written
// by name and read by name or number.
TEST(SettingsFile, TheFilesCodingIsStoredOnlyWhileChanged)
{
    SandBox box;
    const QString path = box.file(QStringLiteral("Config.ini"));
    Settings settings = changedSettings();
    settings.quality = 85;
    settings.maxKB = 500;
    settings.optimize = true;
    settings.progressive = true;
    settings.metadata = 2;
    settings.artist = QStringLiteral("Анна");
    // The semicolon inside the value must not start a comment.
    settings.copyright = QStringLiteral("© Анна; all rights");
    saveSettings(path, settings);
    const QStringList lines = filledLines(path);
    for (const char *line : {"Quality=85", "MaxKB=500", "Optimize=1", "Progressive=1", "Metadata=no-location",
                             "Artist=Анна", "Copyright=© Анна; all rights"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
    expectSettings(loadSettings(path), settings);
    // expectSettings does not cover the coding members, so the whole Settings are compared too.
    EXPECT_EQ(loadSettings(path), settings);

    // Back at their defaults, the keys go.
    saveSettings(path, changedSettings());
    EXPECT_EQ(filledLines(path).size(), 14);
    EXPECT_EQ(loadSettings(path), changedSettings());

    const struct {
        const char *value;
        int metadata;
    } choices[] = {{"rights", 1}, {"ALL", 3}, {"2", 2}, {"$1", 1}, {"4", 0}, {"-1", 0}, {"gps", 0}, {"", 0}};
    for (const auto &c : choices) {
        SCOPED_TRACE(c.value);
        box.write(QStringLiteral("Config.ini"), QByteArray("[Save]\nMetadata=") + c.value + "\n");
        EXPECT_EQ(loadSettings(path).metadata, c.metadata);
    }
}

TEST(SettingsFile, StampKeysAreStoredOnlyAwayFromTheirDefaults)
{
    SandBox box;
    const QString path = box.file(QStringLiteral("Config.ini"));
    Settings settings = changedSettings();
    settings.logoSizeOf = 1;
    settings.marginUnit = 1;
    settings.logoOpacity = 40;
    settings.place = 8;
    settings.text = QStringLiteral("© {year} Фото");
    settings.textFont = QStringLiteral("DejaVu Serif");
    settings.textSize = 5;
    settings.textColour = QStringLiteral("#FF8000");
    settings.textOpacity = 70;
    settings.textPlace = 4;
    // Zero is not the default for the text margins or their unit, so these keys must be written; a
    // writer that skipped zeros would lose them.
    settings.textMarginX = 0;
    settings.textMarginY = -3;
    settings.textMarginUnit = 0;
    saveSettings(path, settings);
    const QStringList expected = {
        "[Open]",
        "LastPathDir=/home/юля/Фото с моря",
        "LastPathSave=/tmp/out dir",
        "[Resize]",
        "WidthHeight=800",
        "[Logo]",
        "FileName=/l/logo.png",
        "Position=-1",
        "Zoom=10",
        "MarginX=-20",
        "MarginY=0",
        "SizeOf=long-side",
        "MarginUnit=percent",
        "Opacity=40",
        "Place=8",
        "[Save]",
        "SelfPath=0",
        "Path=/o/",
        "[Text]",
        "Line=© {year} Фото",
        "Font=DejaVu Serif",
        "Size=5",
        "Colour=#FF8000",
        "Opacity=70",
        "Place=top",
        "MarginX=0",
        "MarginY=-3",
        "MarginUnit=pixels",
    };
    EXPECT_EQ(filledLines(path), expected);
    EXPECT_TRUE(loadSettings(path) == settings);

    // Back at their defaults, the keys go (with the section they leave empty): the file
    // is the ten keys again, as a program that never had them writes it.
    saveSettings(path, changedSettings());
    const QStringList tenKeys = filledLines(path);
    EXPECT_EQ(tenKeys.size(), 14);
    // Leaves out the four optional [Logo] keys at indexes 11 to 14 and everything from [Text] on:
    // 11 lines up to MarginY and the 3 of [Save] make 14.
    EXPECT_EQ(tenKeys, expected.mid(0, 11) + expected.mid(15, 3));
    EXPECT_TRUE(loadSettings(path) == changedSettings());
}

} // namespace
} // namespace vindrel
