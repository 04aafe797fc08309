// Damaged settings files, as the settings fuzz target found them: each is
// read as far as it makes sense, and saving over it never keeps changing
// the file (it once grew by a line on every start of the program).

#include "settings/settingsfile.h"

#include "support/fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace vindrel {
namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves what was read over the file a few times and gives every version.
QList<QByteArray> savedVersions(const QString &path, int saves)
{
    QList<QByteArray> versions;
    for (int i = 0; i < saves; ++i) {
        saveSettings(path, loadSettings(path));
        versions << contentOf(path);
    }
    return versions;
}

TEST(SettingsDamage, RepeatedSavesSettleAndReadTheSame)
{
    struct Case {
        const char *what;
        QByteArray text;
        QString lastPathDir; // as read from the damaged file
        QString savePath;
    };
    const Case cases[] = {
        // A section name that never closes: the line is dropped, the key
        // after it stays in the section before, and no name runs on.
        {"unclosed section", "[Open]\nLastPathDir=/a\n[Save\nPath=/out\n[Save]\nPath=/kept\n", "/a", "/kept"},
        // Lone CR line ends, a comment among them, the way old Macs wrote them.
        {"lone CR", "[Open]\rLastPathDir=/cr\r[Save]\nPath=/p\n; a note\rKey=v\n", "/cr", "/p"},
        // The reader stops at a NUL byte; everything after it is not there.
        {"NUL byte", QByteArray("[Open]\nLastPathDir=/n\n") + QByteArray(1, '\0') + "[Save]\nPath=/never\n; c\rK=v\n",
         "/n", ""},
        // Keys made of byte order marks at the very start of the file.
        {"leading marks", "\xEF\xBB\xBF \xEF\xBB\xBF \xEF\xBB\xBF=x\n[Save]\nPath=/m\n", "", "/m"},
        // Only comments, with blank lines and tabs around them.
        {"comments only", "\t\t; one\n\n# two\n\n", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::SandBox box;
        const QString path = box.write("Config.ini", c.text);
        const Settings read = loadSettings(path);
        EXPECT_EQ(read.lastPathDir, c.lastPathDir);
        EXPECT_EQ(read.savePath, c.savePath);
        const QList<QByteArray> versions = savedVersions(path, 4);
        EXPECT_EQ(versions[2], versions[3]) << versions[3].toStdString();
        EXPECT_LE(versions[3].size(), versions[0].size() + 4);
        const Settings again = loadSettings(path);
        EXPECT_EQ(again.lastPathDir, read.lastPathDir);
        EXPECT_EQ(again.savePath, read.savePath);
    }
}

// A text that starts with U+FEFF is not taken for a byte order mark.
TEST(SettingsDamage, TextStartingWithZeroWidthNoBreakSpaceReadsBack)
{
    test::SandBox box;
    const QString path = box.file("Config.ini");
    Settings settings;
    settings.lastPathDir = QStringLiteral("\uFEFF/photos");
    settings.savePath = QStringLiteral("\uFEFF");
    saveSettings(path, settings);
    const Settings read = loadSettings(path);
    EXPECT_EQ(read.lastPathDir, settings.lastPathDir);
    EXPECT_EQ(read.savePath, settings.savePath);
}

} // namespace
} // namespace vindrel
