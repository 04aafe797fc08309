// Settings files as other programs leave them (UTF-16 from Notepad, a NUL
// byte, other line ends), files that are not files at all, and what a save
// keeps of the file it replaces (its permission bits, its other names).

#include "settings/settingsfile.h"

#include "support/fixtures.h"
#include "support/scratchmount.h"
#include "support/thrown.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel {
namespace {

using test::expectEnds;
using test::SandBox;

QByteArray utf16(const QString &text, bool littleEndian)
{
    QStringEncoder encode(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return QByteArray(littleEndian ? "\xFF\xFE" : "\xFE\xFF") + QByteArray(encode(text));
}

// A save that must fail, leaving the file's bytes as they were.
void expectUntouchedFailure(const QString &path)
{
    const QByteArray before = test::readFile(path);
    const auto error = test::thrown<SettingsWriteError>([&] { saveSettings(path, Settings()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Unable to write to " + QDir::toNativeSeparators(path));
    EXPECT_FALSE(error->why().isEmpty());
    EXPECT_EQ(test::readFile(path), before);
}

const QString notepadText = QStringLiteral("[Чужое]\r\nКлюч=Значение\r\n[Logo]\r\nZoom=7\r\n"
                                           "[Save]\r\nPath=C:\\Фото\\Выход\r\n");

TEST(SettingsEncoding, KeepsTheFilesEncodingMarkAndLineEnds)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        QByteArray mark;         // what the saved file starts with
        QByteArray otherSection; // the other program's line as it must appear
        QByteArray lineEnd;
    };
    QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
    const Case cases[] = {
        {"UTF-16 LE", utf16(notepadText, true), "\xFF\xFE", le(QStringLiteral("Ключ=Значение\r\n")), le(u"\r\n")},
        {"UTF-16 BE", utf16(notepadText, false), "\xFE\xFF", be(QStringLiteral("Ключ=Значение\r\n")), be(u"\r\n")},
        // Without a mark the file stays without one, in its own byte order.
        {"UTF-16 LE, no mark", utf16(notepadText, true).mid(2), le(u"[Ч"), le(QStringLiteral("Ключ=Значение\r\n")),
         le(u"\r\n")},
        {"UTF-16 BE, no mark", utf16(notepadText, false).mid(2), be(u"[Ч"), be(QStringLiteral("Ключ=Значение\r\n")),
         be(u"\r\n")},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + notepadText.toUtf8(), "\xEF\xBB\xBF",
         QStringLiteral("Ключ=Значение\r\n").toUtf8(), "\r\n"},
        {"UTF-8, lone CR", QString(notepadText).replace("\r\n", "\r").toUtf8(), "[",
         QStringLiteral("Ключ=Значение\r").toUtf8(), "\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SandBox box;
        const QString path = box.write("Config.ini", c.bytes);
        QString unreadable = "unset";
        Settings read = loadSettings(path, &unreadable);
        EXPECT_TRUE(unreadable.isEmpty()) << unreadable.toStdString();
        EXPECT_EQ(read.zoom, 7);
        EXPECT_EQ(read.savePath, QStringLiteral("C:\\Фото\\Выход"));

        read.marginX = 42;
        saveSettings(path, read);
        const QByteArray saved = test::readFile(path);
        EXPECT_TRUE(saved.startsWith(c.mark));
        EXPECT_TRUE(saved.contains(c.otherSection));
        // Every line ends as the file's lines did.
        EXPECT_EQ(QByteArray(saved).replace(c.lineEnd, "").count('\n') +
                      QByteArray(saved).replace(c.lineEnd, "").count('\r'),
                  0);
        const Settings again = loadSettings(path);
        EXPECT_EQ(again.marginX, 42);
        EXPECT_EQ(again.zoom, 7);
        EXPECT_EQ(again.savePath, read.savePath);
        // A second save changes nothing more.
        saveSettings(path, again);
        EXPECT_EQ(test::readFile(path), saved);
    }
}

// The reader stops at the line that holds a NUL byte; that line and what
// follows it are written back as they were, a key with a NUL in its name too.
TEST(SettingsEncoding, WhatFollowsANulSurvivesASave)
{
    const QString nulInKey = QStringLiteral("Fo") + QChar(0) + QStringLiteral("o=1\n[Other]\nKey=не наше\n");
    for (const QString &tail : {QString(QChar(0)) + QStringLiteral("[Other]\nKey=не наше\n"), nulInKey}) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "UTF-16" : "UTF-8");
            SandBox box;
            const QString head = QStringLiteral("[Logo]\nZoom=5\n");
            const QString path = box.write("Config.ini", wide ? utf16(head + tail, true) : (head + tail).toUtf8());
            Settings read = loadSettings(path);
            EXPECT_EQ(read.zoom, 5);
            read.zoom = 9;
            saveSettings(path, read);
            const QByteArray saved = test::readFile(path);
            const QByteArray keptTail = wide ? utf16(tail, true).mid(2) : tail.toUtf8();
            EXPECT_TRUE(saved.endsWith(keptTail));
            EXPECT_EQ(loadSettings(path).zoom, 9);
        }
    }
}

// A file the next save would grow past the largest size read is left as it is:
// grown, it would be refused at the next start and every setting in it lost.
TEST(SettingsEncoding, ASaveNeverGrowsTheFilePastTheLimit)
{
    SandBox box;
    QByteArray bytes = "; notes kept by hand\n";
    const QByteArray line = QByteArray(77, 'x').prepend("; ") + '\n';
    while (bytes.size() + line.size() <= (4 << 20) - 16)
        bytes += line;
    const QString path = box.write("Config.ini", bytes);
    QString unreadable = "unset";
    loadSettings(path, &unreadable);
    EXPECT_TRUE(unreadable.isEmpty());
    expectUntouchedFailure(path);
}

// Text that cannot be turned into UTF-8 and back into the same bytes is not
// read at all (reported), and a save leaves the file alone and says so.
TEST(SettingsEncoding, DamagedUtf16IsReportedAndLeftAlone)
{
    const QByteArray lone = utf16(QStringLiteral("[Logo]\r\nZoom=5\r\n"), true) + QByteArray("\x00\xD8", 2) +
                            utf16(QStringLiteral("x\r\n"), true).mid(2);
    const QByteArray odd = utf16(QStringLiteral("[Logo]\r\nZoom=5\r\n"), true) + "x";
    for (const QByteArray &bytes : {lone, odd}) {
        SandBox box;
        const QString path = box.write("Config.ini", bytes);
        QString unreadable;
        loadSettings(path, &unreadable);
        EXPECT_FALSE(unreadable.isEmpty());
        expectUntouchedFailure(path);
    }
}

// A FIFO would block the reader for ever, a device would never end, a huge
// file would exhaust memory: each is reported at once, and never written.
TEST(SettingsEncoding, NotARegularFileIsReportedWithoutWaiting)
{
    SandBox box;
    const QString fifo = box.file("fifo/Config.ini");
    QDir().mkpath(box.file("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = box.file("zero/Config.ini");
    QDir().mkpath(box.file("zero"));
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString huge = box.write("huge/Config.ini", "[Logo]\nZoom=5\n");
    ASSERT_TRUE(QFile(huge).resize(5 << 20));
    for (const QString &path : {fifo, zero, huge}) {
        SCOPED_TRACE(path.toStdString());
        expectEnds([&] {
            QString unreadable;
            const Settings read = loadSettings(path, &unreadable);
            EXPECT_FALSE(unreadable.isEmpty());
            EXPECT_EQ(read.zoom, Settings().zoom);
            const auto error = test::thrown<SettingsWriteError>([&] { saveSettings(path, Settings()); });
            EXPECT_TRUE(error && !error->why().isEmpty());
        });
    }
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(QFile::symLinkTarget(zero), "/dev/zero");
    EXPECT_EQ(QFile(huge).size(), 5 << 20);

    // A missing file is no problem: it is simply not there yet.
    QString unreadable = "unset";
    loadSettings(box.file("missing/Config.ini"), &unreadable);
    EXPECT_TRUE(unreadable.isEmpty());
}

// A save keeps the permission bits, and a file with a second name (a hard
// link) stays one file: both names see the new settings.
TEST(SettingsEncoding, SaveKeepsPermissionsAndHardLinks)
{
    SandBox box;
    const QString path = box.write("Config.ini", "[Logo]\nZoom=5\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    Settings s = loadSettings(path);
    s.zoom = 11;
    saveSettings(path, s);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(loadSettings(path).zoom, 11);

    // A long value that the next save shortens: the file must not keep its old end.
    const QString longPath = QString(300, u'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Save]\nPath=" + longPath.toUtf8() + "\n");
    }
    const QString other = box.file("Other.ini");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    s.zoom = 12;
    saveSettings(path, s);
    struct stat a, b;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(a.st_mode & 07777, 0640u);
    const Settings viaOther = loadSettings(other);
    EXPECT_EQ(viaOther.zoom, 12);
    EXPECT_EQ(viaOther.savePath, QString());
    EXPECT_FALSE(test::readFile(other).contains("xxx"));
}

} // namespace
} // namespace vindrel

namespace vindrel {
namespace {

// A save on a full disk fails and leaves the user's file whole: the new bytes
// cannot reach the disk, so the old file must not be replaced by an empty one.
TEST(SettingsEncoding, ASaveOnAFullDiskFailsAndKeepsTheFile)
{
    SandBox box;
    const QString folder = box.mkdir(QStringLiteral("full"));
    const test::ScratchMount mount(folder, 0, "size=64k");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.reason();
    const QString path = folder + QStringLiteral("/Config.ini");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write("; my own notes\n[Open]\nLastPathDir=/photos\n[Mine]\nKept=1\n"), 0);
    }
    {
        // Every free block taken.
        QFile filler(folder + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) { }
    }
    expectUntouchedFailure(path);
}

} // namespace
} // namespace vindrel
