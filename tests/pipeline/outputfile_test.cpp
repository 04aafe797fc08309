#include "pipeline/outputfile.h"

#include "pipeline/jpegwriter.h"
#include "pipeline/ownoutput.h"
#include "pipeline/pngwriter.h"

#include "support/fixtures.h"
#include "support/scratchmount.h"
#include "support/thrown.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const char *text)
{
    return Bytes(text, text + std::strlen(text));
}

// The whole content of a file, or a null array when it cannot be read.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray asArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Every name in a folder, hidden ones included, sorted.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Makes a symbolic link that points to a file which does not exist.
void makeDanglingLink(const QString &link, const QString &target)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << std::strerror(errno);
}

class OutputFileTest : public testing::Test {
protected:
    test::SandBox box;

    QString put(const QString &relative, const QByteArray &content) { return box.write(relative, content); }
};

// The free name is the first of stem.ext, stem_1.ext, stem_2.ext, ... under
// which nothing at all exists.
TEST_F(OutputFileTest, FreeNameIsTheFirstUnusedCandidate)
{
    struct Case {
        const char *stem;
        QStringList existing; // files, unless marked below
        const char *expected;
    };
    const Case cases[] = {
        {"IMG_0001_", {}, "IMG_0001_.jpg"},
        {"IMG_0001_", {"IMG_0001_.jpg"}, "IMG_0001__1.jpg"},
        {"IMG_0001_", {"IMG_0001_.jpg", "IMG_0001__1.jpg"}, "IMG_0001__2.jpg"},
        {"x", {}, "x.jpg"},
        {"x", {"x.jpg"}, "x_1.jpg"},
        // The first gap is taken, not the number after the highest.
        {"x", {"x.jpg", "x_2.jpg"}, "x_1.jpg"},
        // Other extensions and longer names do not count.
        {"x", {"x.png", "x.jpeg", "xx.jpg", "x_1.jpg"}, "x.jpg"},
        {"x",
         {"x.jpg", "x_1.jpg", "x_2.jpg", "x_3.jpg", "x_4.jpg", "x_5.jpg", "x_6.jpg", "x_7.jpg", "x_8.jpg", "x_9.jpg"},
         "x_10.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stem + (" after " + c.existing.join(QLatin1Char(' ')).toStdString()));
        test::SandBox folder;
        for (const QString &name : c.existing)
            folder.write(name, "taken");
        const QString stem = folder.file(QString::fromUtf8(c.stem));
        EXPECT_EQ(testNameAndNext(stem, QStringLiteral("jpg")), folder.file(QString::fromUtf8(c.expected)));
        EXPECT_EQ(entriesOf(folder.path()).size(), c.existing.size()) << "the test itself creates nothing";
    }
}

// A folder or a link to nowhere holds its name as much as a file does.
TEST_F(OutputFileTest, FoldersAndDanglingLinksTakeTheirNames)
{
    box.mkdir(QStringLiteral("x.jpg"));
    makeDanglingLink(box.file(QStringLiteral("x_1.jpg")), box.file(QStringLiteral("nowhere/target.jpg")));
    EXPECT_EQ(testNameAndNext(box.file(QStringLiteral("x")), QStringLiteral("jpg")),
              box.file(QStringLiteral("x_2.jpg")));
}

// Written one after another into one folder, as a run does for two sources
// of the same name: each gets its own file and the earlier ones stay intact.
TEST_F(OutputFileTest, NeverOverwritesAnExistingFile)
{
    const QString old = put(QStringLiteral("x.jpg"), "old picture");
    const QString stem = box.file(QStringLiteral("x"));
    const Bytes first = bytesOf("first"), second = bytesOf("second");

    EXPECT_EQ(writeNewFile(stem, QStringLiteral("jpg"), first), box.file(QStringLiteral("x_1.jpg")));
    EXPECT_EQ(writeNewFile(stem, QStringLiteral("jpg"), second), box.file(QStringLiteral("x_2.jpg")));

    EXPECT_EQ(contentOf(old), QByteArray("old picture"));
    EXPECT_EQ(contentOf(box.file(QStringLiteral("x_1.jpg"))), asArray(first));
    EXPECT_EQ(contentOf(box.file(QStringLiteral("x_2.jpg"))), asArray(second));
    EXPECT_EQ(entriesOf(box.path()), (QStringList{"x.jpg", "x_1.jpg", "x_2.jpg"}));
}

// Something appears under the chosen name after it was found free and
// before the file is created: the save takes the next free name and leaves
// the newcomer alone, whether it is a file or a link that would lead the
// write elsewhere.
TEST_F(OutputFileTest, NameTakenBetweenChoiceAndCreationMovesToTheNextName)
{
    struct Case {
        const char *name;
        bool asLink;
    };
    for (const Case c : {Case{"a file", false}, Case{"a dangling link", true}}) {
        SCOPED_TRACE(c.name);
        test::SandBox folder;
        const QString target = folder.file(QStringLiteral("elsewhere.jpg"));
        int calls = 0;
        const detail::NameChooser racingChooser = [&](const QString &stem, const QString &ext) {
            const QString name = testNameAndNext(stem, ext);
            if (++calls == 1) {
                if (c.asLink)
                    makeDanglingLink(name, target);
                else
                    folder.write(QFileInfo(name).fileName(), "intruder");
            }
            return name;
        };
        const Bytes bytes = bytesOf("picture");
        const QString written =
            detail::writeNewFileWith(folder.file(QStringLiteral("x")), QStringLiteral("jpg"), bytes, racingChooser);
        EXPECT_EQ(written, folder.file(QStringLiteral("x_1.jpg")));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(contentOf(written), asArray(bytes));
        EXPECT_FALSE(QFileInfo::exists(target)) << "the link was followed";
        if (!c.asLink) {
            EXPECT_EQ(contentOf(folder.file(QStringLiteral("x.jpg"))), QByteArray("intruder"));
        }
    }
}

// When every chosen name keeps turning out taken, the save gives up after a
// bounded number of tries instead of looping, and touches nothing.
TEST_F(OutputFileTest, GivesUpWhenEveryChosenNameIsTaken)
{
    const QString taken = put(QStringLiteral("x.jpg"), "mine");
    int calls = 0;
    const detail::NameChooser stubborn = [&](const QString &, const QString &) {
        ++calls;
        return taken;
    };
    const auto error = test::thrown<SaveError>([&] {
        detail::writeNewFileWith(box.file(QStringLiteral("x")), QStringLiteral("jpg"), bytesOf("new"), stubborn);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name(), taken);
    EXPECT_TRUE(error->message().contains(taken));
    EXPECT_GT(calls, 1);
    EXPECT_LE(calls, 1000);
    EXPECT_EQ(contentOf(taken), QByteArray("mine"));
    EXPECT_EQ(entriesOf(box.path()), QStringList{"x.jpg"});
}

// Output folders are not created: a missing one fails with the name that
// could not be created, and leaves nothing anywhere.
TEST_F(OutputFileTest, MissingFolderFailsWithTheCandidateName)
{
    const QString stem = box.file(QStringLiteral("нет такой папки/IMG_0001"));
    const auto error = test::thrown<SaveError>([&] { writeNewFile(stem, QStringLiteral("jpg"), bytesOf("picture")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name(), stem + QStringLiteral(".jpg"));
    EXPECT_TRUE(error->message().contains(error->name())) << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(QStringLiteral("папка не существует"))) << error->message().toStdString();
    EXPECT_TRUE(entriesOf(box.path()).isEmpty());
}

TEST_F(OutputFileTest, FolderWithoutWriteAccessFails)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder; the read-only mount test covers this as root";
    const QString folder = box.mkdir(QStringLiteral("locked"));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString stem = folder + QStringLiteral("/x");
    EXPECT_THROW(
        {
            try {
                writeNewFile(stem, QStringLiteral("jpg"), bytesOf("picture"));
            } catch (const SaveError &e) {
                EXPECT_EQ(e.name(), stem + QStringLiteral(".jpg"));
                throw;
            }
        },
        SaveError);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(entriesOf(folder).isEmpty());
}

TEST_F(OutputFileTest, ReadOnlyFileSystemFails)
{
    const QString folder = box.mkdir(QStringLiteral("readonly"));
    const test::ScratchMount mount(folder, MS_RDONLY, "size=64k");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.reason();
    const QString stem = folder + QStringLiteral("/x");
    const auto error = test::thrown<SaveError>([&] { writeNewFile(stem, QStringLiteral("jpg"), bytesOf("picture")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name(), stem + QStringLiteral(".jpg"));
    EXPECT_TRUE(error->message().contains(error->name()));
    EXPECT_TRUE(entriesOf(folder).isEmpty());
}

// A disk that fills up in the middle of the write leaves no partial file,
// keeps what was there, and the name is free again for the next attempt.
TEST_F(OutputFileTest, FullDiskLeavesNoPartialFile)
{
    const QString folder = box.mkdir(QStringLiteral("tiny"));
    const test::ScratchMount mount(folder, 0, "size=64k");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.reason();
    const QString kept = folder + QStringLiteral("/keep.jpg");
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("kept"), 4);
    }
    const QString stem = folder + QStringLiteral("/x");
    const Bytes tooBig(1 << 20, 0xAB);
    const auto error = test::thrown<SaveError>([&] { writeNewFile(stem, QStringLiteral("jpg"), tooBig); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name(), stem + QStringLiteral(".jpg"));
    EXPECT_TRUE(error->message().contains(error->name()));
    EXPECT_TRUE(error->message().contains(QStringLiteral("нет места"))) << error->message().toStdString();
    EXPECT_EQ(entriesOf(folder), QStringList{"keep.jpg"});
    EXPECT_EQ(contentOf(kept), QByteArray("kept"));

    const Bytes small = bytesOf("fits");
    EXPECT_EQ(writeNewFile(stem, QStringLiteral("jpg"), small), stem + QStringLiteral(".jpg"));
    EXPECT_EQ(contentOf(stem + QStringLiteral(".jpg")), asArray(small));
}

// Names are passed to the file system whole, as UTF-8: Cyrillic, spaces,
// line breaks and a leading dash all land under exactly the given name.
TEST_F(OutputFileTest, CyrillicSpacesAndLineBreaksInNames)
{
    const QString stems[] = {
        QStringLiteral("Фото/IMG_0001_"),
        QStringLiteral("две\nстроки"),
        QStringLiteral("с пробелами  в конце  "),
        QStringLiteral("-начало с минуса"),
    };
    box.mkdir(QStringLiteral("Фото"));
    for (const QString &relative : stems) {
        SCOPED_TRACE(relative.toStdString());
        const QString stem = box.file(relative);
        const Bytes first = bytesOf("первый"), second = bytesOf("второй");
        const QString a = writeNewFile(stem, QStringLiteral("jpg"), first);
        const QString b = writeNewFile(stem, QStringLiteral("jpg"), second);
        EXPECT_EQ(a, stem + QStringLiteral(".jpg"));
        EXPECT_EQ(b, stem + QStringLiteral("_1.jpg"));
        // Checked through the raw UTF-8 bytes, not through Qt's own mapping.
        struct stat st;
        EXPECT_EQ(::stat(a.toUtf8().constData(), &st), 0);
        EXPECT_EQ(std::size_t(st.st_size), first.size());
        EXPECT_EQ(contentOf(a), asArray(first));
        EXPECT_EQ(contentOf(b), asArray(second));
        EXPECT_EQ(testNameAndNext(stem, QStringLiteral("jpg")), stem + QStringLiteral("_2.jpg"));
    }
}

// Where the file system has no unnamed files the picture is written under a
// hidden temporary name: the same rules hold, and no temporary stays behind,
// neither after a save nor after a failed one.
TEST_F(OutputFileTest, HiddenTemporaryKeepsTheSameRules)
{
    using detail::TemporaryKind;
    const QString stem = box.file(QStringLiteral("x"));
    put(QStringLiteral("x.jpg"), "old picture");
    const Bytes first = bytesOf("first");
    EXPECT_EQ(detail::writeNewFileWith(stem, QStringLiteral("jpg"), first, testNameAndNext, TemporaryKind::Named),
              box.file(QStringLiteral("x_1.jpg")));
    EXPECT_EQ(contentOf(box.file(QStringLiteral("x.jpg"))), QByteArray("old picture"));
    EXPECT_EQ(contentOf(box.file(QStringLiteral("x_1.jpg"))), asArray(first));

    // A name taken between the choice and the link moves on to the next.
    int calls = 0;
    const detail::NameChooser racingChooser = [&](const QString &s, const QString &ext) {
        const QString name = testNameAndNext(s, ext);
        if (++calls == 1)
            put(QFileInfo(name).fileName(), "intruder");
        return name;
    };
    EXPECT_EQ(detail::writeNewFileWith(stem, QStringLiteral("jpg"), first, racingChooser, TemporaryKind::Named),
              box.file(QStringLiteral("x_3.jpg")));
    EXPECT_EQ(contentOf(box.file(QStringLiteral("x_2.jpg"))), QByteArray("intruder"));
    EXPECT_EQ(entriesOf(box.path()), (QStringList{"x.jpg", "x_1.jpg", "x_2.jpg", "x_3.jpg"}));

    // A full disk: the error names the file, and nothing is left.
    const QString folder = box.mkdir(QStringLiteral("tiny"));
    const test::ScratchMount mount(folder, 0, "size=64k");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.reason();
    const auto error = test::thrown<SaveError>([&] {
        detail::writeNewFileWith(folder + QStringLiteral("/y"), QStringLiteral("jpg"), Bytes(1 << 20, 0xAB),
                                 testNameAndNext, TemporaryKind::Named);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name(), folder + QStringLiteral("/y.jpg"));
    EXPECT_TRUE(error->message().contains(QStringLiteral("нет места"))) << error->message().toStdString();
    EXPECT_TRUE(entriesOf(folder).isEmpty()) << entriesOf(folder).join(' ').toStdString();
}

TEST_F(OutputFileTest, SaveErrorCarriesMessageAndName)
{
    const SaveError e(QStringLiteral("Не удалось"), QStringLiteral("/tmp/a.jpg"));
    EXPECT_EQ(e.message(), QStringLiteral("Не удалось"));
    EXPECT_EQ(e.name(), QStringLiteral("/tmp/a.jpg"));
    const Error &base = e;
    EXPECT_EQ(base.message(), QStringLiteral("Не удалось"));
}

} // namespace
} // namespace vindrel

namespace vindrel {
namespace {

// An output carries its photo's mark from the moment it has its name, on
// either way of writing it.
TEST(OutputMarkTest, EveryOutputCarriesItsMark)
{
    const test::SandBox box;
    for (const detail::TemporaryKind kind : {detail::TemporaryKind::Unnamed, detail::TemporaryKind::Named}) {
        const QString name = detail::writeNewFileWith(box.file("out"), QStringLiteral("jpg"), bytesOf("picture"),
                                                      testNameAndNext, kind, "xxh128:0123");
        EXPECT_EQ(outputMarkAt(name), "xxh128:0123");
    }
    EXPECT_EQ(outputMarkAt(writeNewFile(box.file("plain"), QStringLiteral("jpg"), bytesOf("picture"))), QByteArray());
}

// A run removes what a killed run left behind where it writes through
// hidden temporaries, and nothing else: not a live writer's, not another
// machine's that may still be written, not a name that is not ours.
TEST(OutputMarkTest, StaleTemporariesAreRemovedByTheNextRun)
{
    const test::SandBox box;
    const QByteArray folder = QFile::encodeName(box.path());
    const QByteArray host = detail::temporaryPrefix().split('-')[1];
    const auto temporary = [&](const QByteArray &name, time_t age) {
        const QString path = box.write(QString::fromLatin1(name), "cut");
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= age;
        times[1] = times[0];
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const QByteArray dead = ".vindrel-" + host + "-999999999-3.tmp"; // no such process
    temporary(dead, 5);
    temporary(".vindrel-" + host + '-' + QByteArray::number(::getpid()) + "-1.tmp", 5); // this process, writing
    temporary(".vindrel-elsewhere-17-2.tmp", 60);                                       // another machine, recent
    temporary(".vindrel-elsewhere-17-4.tmp", 3600);                                     // another machine, long ago
    temporary(".vindrel-123-4.tmp", 3600);                                              // an older version's name
    temporary(".vindrel-notes.tmp", 3600);
    temporary("photo.tmp", 3600);
    temporary(".vindrel-" + host + "-999999999-5.tmp.keep", 3600);
    const QStringList before = entriesOf(box.path());

    beginOutputRun();
    const QString written = detail::writeNewFileWith(box.file("x"), QStringLiteral("jpg"), bytesOf("picture"),
                                                     testNameAndNext, detail::TemporaryKind::Named);
    QStringList left = before;
    left.removeAll(QString::fromLatin1(dead));
    left.removeAll(QStringLiteral(".vindrel-elsewhere-17-4.tmp"));
    left.removeAll(QStringLiteral(".vindrel-123-4.tmp"));
    left << QStringLiteral("x.jpg");
    left.sort();
    EXPECT_EQ(entriesOf(box.path()), left);
    EXPECT_EQ(written, box.file("x.jpg"));
    // Once a run: a temporary left meanwhile waits for the next run.
    temporary(dead, 5);
    detail::writeNewFileWith(box.file("y"), QStringLiteral("jpg"), bytesOf("picture"), testNameAndNext,
                             detail::TemporaryKind::Named);
    EXPECT_TRUE(entriesOf(box.path()).contains(QString::fromLatin1(dead)));
}

// What every JPEG and PNG file of the encoders begins with is what the name
// rule looks for; a camera's photo does not begin so.
TEST(OutputMarkTest, OurFilesBeginAsOutputsDo)
{
    for (const QSize size : {QSize(1, 1), QSize(640, 480), QSize(8000, 3)}) {
        SCOPED_TRACE(size.width());
        const RgbImage picture = test::solidRgb(size.width(), size.height(), 10, 200, 30);
        EXPECT_TRUE(beginsAsOwnOutput(asArray(encodeJpeg(picture)).left(kOwnOutputHeadBytes)));
        EXPECT_TRUE(beginsAsOwnOutput(asArray(encodePng(picture)).left(kOwnOutputHeadBytes)));
        // Every coding the encoder has begins so too: each quality, optimised, progressive.
        for (int quality = kMinJpegQuality; quality <= kMaxJpegQuality; quality += 7) {
            for (const bool progressive : {false, true}) {
                const JpegCoding coding{.quality = quality, .optimize = !progressive, .progressive = progressive};
                SCOPED_TRACE(testing::Message() << "quality " << quality << " progressive " << progressive);
                EXPECT_TRUE(beginsAsOwnOutput(asArray(encodeJpeg(picture, coding)).left(kOwnOutputHeadBytes)));
            }
        }
    }
    // Another program's JFIF file with tables of its own, or a frame of another kind, is not ours.
    QByteArray foreign = asArray(encodeJpeg(test::solidRgb(8, 8, 1, 2, 3), {.quality = 90}));
    EXPECT_TRUE(beginsAsOwnOutput(foreign));
    foreign[20 + 5 + 10] = char(foreign[20 + 5 + 10] + 1); // one entry of the luminance table
    EXPECT_FALSE(beginsAsOwnOutput(foreign));
    QByteArray arithmetic = asArray(encodeJpeg(test::solidRgb(8, 8, 1, 2, 3)));
    arithmetic[20 + 138 + 1] = char(0xC9); // an arithmetic-coded frame
    EXPECT_FALSE(beginsAsOwnOutput(arithmetic));
    for (const char *photo : {"photos/ocelot.jpg", "photos-other/monkey16.png", "png-suite/basn2c08.png"}) {
        SCOPED_TRACE(photo);
        EXPECT_FALSE(beginsAsOwnOutput(contentOf(test::corpus(QString::fromLatin1(photo))).left(kOwnOutputHeadBytes)));
    }
}

} // namespace
} // namespace vindrel
