#include "photos/folderscan.h"
#include "pictures/photoformat.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/ownoutput.h"
#include "pipeline/pngwriter.h"

#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel {
namespace {

using test::SandBox;

const QString afterMark = QStringLiteral("|");

// One walk as a list of events: each file handed out, relative to root, and afterMark for
// each afterEntry call. afterEntry answers false on call number stopAt (0: never).
QStringList walkLog(const QString &dir, const QString &root, int stopAt = 0)
{
    QStringList log;
    int calls = 0;
    scanFolder(
        dir,
        [&](const QString &path) {
            EXPECT_TRUE(path.startsWith(root + u'/')) << path.toStdString();
            log << path.mid(root.size() + 1);
        },
        [&] {
            log << afterMark;
            return ++calls != stopAt;
        });
    return log;
}

QStringList filesOnly(QStringList log)
{
    log.removeAll(afterMark);
    return log;
}

void makeLink(const QString &target, const QString &link)
{
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

TEST(FolderScan, MatchesMasksIgnoringCase)
{
    struct Case {
        const char *name;
        bool matches;
    };
    const Case cases[] = {
        {"x.jpg", true},      {"X.JPG", true},   {"y.Jpeg", true},     {"a.b.jpe", true}, {"p.bmp", true},
        {"P.PnG", true},      {".jpg", true},    {"фото.JPG", true},   {"z.tiff", false}, {"z.tif", false},
        {"notes.txt", false}, {"x.gif", false},  {"x.jpg.txt", false}, {"xjpg", false},   {"jpg", false},
        {"x.jp", false},      {"x.jpgx", false}, {"x.jpeg ", false},   {"x.jpg.", false}, {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchesScanMasks(QString::fromUtf8(c.name)), c.matches);
    }
}

// A small tree: photos at several depths, names the masks refuse, and a folder named
// like a photo.
class ScanTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"x.JPG", "y.Jpeg", "z.tiff", "notes.txt", ".hidden.jpg", "A.png", "b/inner.jpe",
                                 "b/deeper/z.bmp", "d.jpg/e.jpeg"})
            box.write(QString::fromUtf8(name), "not decoded");
    }

    SandBox box;
    // Entries sorted by name bytes: upper case before lower case; a subfolder's events
    // come before its own afterMark.
    const QStringList fullLog = {
        ".hidden.jpg", "|", "A.png",  "|", "b/deeper/z.bmp", "|", "|", "b/inner.jpe", "|", "|", "d.jpg/e.jpeg",
        "|",           "|",
        "|", // notes.txt
        "x.JPG",       "|", "y.Jpeg", "|",
        "|", // z.tiff
    };
};

TEST_F(ScanTree, WalksEveryFolderInNameOrder)
{
    EXPECT_EQ(walkLog(box.path(), box.path()), fullLog);
    // A trailing separator does not double in the paths.
    EXPECT_EQ(walkLog(box.path() + u'/', box.path()), fullLog);
}

TEST_F(ScanTree, StopUnwindsAtOnce)
{
    const qsizetype entries = fullLog.count(afterMark);
    ASSERT_EQ(entries, 12);
    for (int stopAt = 1; stopAt <= entries; ++stopAt) {
        SCOPED_TRACE(stopAt);
        // Everything up to and including the stopping call, nothing after it.
        QStringList expected;
        int seen = 0;
        for (const QString &event : fullLog) {
            if (seen == stopAt)
                break;
            expected << event;
            seen += event == afterMark;
        }
        EXPECT_EQ(walkLog(box.path(), box.path(), stopAt), expected);
    }
}

TEST_F(ScanTree, SubfolderIsARootOfItsOwn)
{
    const QString sub = box.file(QStringLiteral("b"));
    EXPECT_EQ(walkLog(sub, sub), QStringList({"deeper/z.bmp", "|", "|", "inner.jpe", "|"}));
}

TEST(FolderScan, NothingToWalk)
{
    SandBox box;
    const QString file = box.write(QStringLiteral("photo.jpg"), "x");
    for (const QString &dir :
         {box.file(QStringLiteral("missing")), file, QString(), box.mkdir(QStringLiteral("empty"))}) {
        SCOPED_TRACE(dir.toStdString());
        EXPECT_EQ(walkLog(dir, dir), QStringList());
    }
}

TEST(FolderScan, LinksBackDoNotLoop)
{
    SandBox box;
    const QString root = box.mkdir(QStringLiteral("root"));
    box.write(QStringLiteral("root/p.jpg"), "x");
    box.write(QStringLiteral("root/sub/q.png"), "x");
    box.write(QStringLiteral("outside/r.bmp"), "x");
    makeLink(root, box.file(QStringLiteral("root/sub/up")));                  // an ancestor
    makeLink(QStringLiteral("."), box.file(QStringLiteral("root/sub/self"))); // itself
    makeLink(box.file(QStringLiteral("outside")), box.file(QStringLiteral("root/out")));
    makeLink(root, box.file(QStringLiteral("outside/back")));                // an ancestor, reached from elsewhere
    makeLink(QStringLiteral("sub"), box.file(QStringLiteral("root/again"))); // a sibling, not an ancestor

    const QStringList log = walkLog(root, root);
    // The sibling is walked through the link, which comes first by name; inside it "self"
    // and "up" lead to folders already entered, and so does "sub" itself afterwards.
    EXPECT_EQ(filesOnly(log), QStringList({"again/q.png", "out/r.bmp", "p.jpg"}));
    // again: q.png self up; out: back r.bmp; and the four top entries.
    EXPECT_EQ(log.count(afterMark), 3 + 2 + 4);
}

// Each level links twice to the next: 2^10 paths lead to the one photo at the
// bottom, but each folder is entered once, so it is listed once.
TEST(FolderScan, EntersEachFolderOncePerScan)
{
    SandBox box;
    const int depth = 10;
    for (int level = 0; level < depth; ++level) {
        const QString next = box.mkdir(QStringLiteral("level%1").arg(level + 1));
        box.mkdir(QStringLiteral("level%1").arg(level));
        makeLink(next, box.file(QStringLiteral("level%1/a").arg(level)));
        makeLink(next, box.file(QStringLiteral("level%1/b").arg(level)));
    }
    box.write(QStringLiteral("level%1/photo.jpg").arg(depth), "x");
    const QString root = box.file(QStringLiteral("level0"));
    QString chain;
    for (int level = 0; level < depth; ++level)
        chain += QStringLiteral("a/");
    EXPECT_EQ(filesOnly(walkLog(root, root)), QStringList{chain + QStringLiteral("photo.jpg")});
}

// Links into the kernel's file systems are never followed: /sys alone holds
// tens of thousands of entries.
TEST(FolderScan, NeverEntersKernelFileSystems)
{
    SandBox box;
    box.write(QStringLiteral("photo.jpg"), "x");
    for (const char *target : {"/sys", "/proc", "/dev", "/dev/pts", "/dev/shm"})
        if (QFileInfo(QString::fromLatin1(target)).isDir())
            makeLink(QString::fromLatin1(target), box.file(QString::fromLatin1(target).mid(1).replace(u'/', u'-')));
    const QStringList log = walkLog(box.path(), box.path());
    EXPECT_EQ(filesOnly(log), QStringList{"photo.jpg"});
    // Only the entries of the tree itself.
    EXPECT_EQ(log.count(afterMark),
              QDir(box.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    // A scan started inside one of them walks nothing.
    EXPECT_EQ(walkLog(QStringLiteral("/sys/kernel"), QStringLiteral("/sys/kernel")), QStringList());
}

TEST(FolderScan, HandsOutRegularFilesOnly)
{
    SandBox box;
    box.write(QStringLiteral("real.bmp"), "x");
    makeLink(QStringLiteral("real.bmp"), box.file(QStringLiteral("alias.jpg")));
    makeLink(QStringLiteral("gone.png"), box.file(QStringLiteral("broken.png")));
    // Opening a pipe to read it would wait for a writer for ever.
    ASSERT_EQ(mkfifo(QFile::encodeName(box.file(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);
    makeLink(QStringLiteral("pipe.jpg"), box.file(QStringLiteral("pipelink.png")));

    EXPECT_EQ(walkLog(box.path(), box.path()), QStringList({"alias.jpg", "|", "|", "|", "|", "real.bmp", "|"}));
}

TEST(FolderScan, SkipsFoldersItCannotOpen)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    SandBox box;
    box.write(QStringLiteral("a/locked/hidden.jpg"), "x");
    box.write(QStringLiteral("a/open.jpg"), "x");
    const QString locked = box.file(QStringLiteral("a/locked"));
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const QStringList log = walkLog(box.path(), box.path());
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(log, QStringList({"|", "a/open.jpg", "|", "|"}));
}

// Folders nested far past the system's path limit, made and removed one level at a time
// because no call takes their full path.
class DeepTree {
public:
    DeepTree(const QString &root, int levels) : mRoot(QFile::encodeName(root)), mLevels(levels)
    {
        int fd = open(mRoot.constData(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < mLevels && fd >= 0; ++i) {
            mkdirat(fd, mName.c_str(), 0700);
            const int next = openat(fd, mName.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        if (fd >= 0) {
            close(openat(fd, "deep.jpg", O_WRONLY | O_CREAT, 0600));
            close(fd);
        }
    }
    ~DeepTree() { removeFrom(open(mRoot.constData(), O_RDONLY | O_DIRECTORY), 0); }

    QString photoPath(const QString &root) const
    {
        QString path = root;
        for (int i = 0; i < mLevels; ++i)
            path += u'/' + QString::fromStdString(mName);
        return path + QStringLiteral("/deep.jpg");
    }

private:
    void removeFrom(int fd, int level) const
    {
        if (fd < 0)
            return;
        if (level == mLevels) {
            unlinkat(fd, "deep.jpg", 0);
        } else {
            removeFrom(openat(fd, mName.c_str(), O_RDONLY | O_DIRECTORY), level + 1);
            unlinkat(fd, mName.c_str(), AT_REMOVEDIR);
        }
        close(fd);
    }

    QByteArray mRoot;
    int mLevels;
    std::string mName = std::string(200, 'd');
};

TEST(FolderScan, NoPathLengthBound)
{
    SandBox box;
    const DeepTree tree(box.path(), 30);
    const QString expected = tree.photoPath(box.path());
    ASSERT_GT(expected.size(), 4096);

    QStringList found;
    scanFolder(
        box.path(), [&](const QString &path) { found << path; }, [] { return true; });
    EXPECT_EQ(found, QStringList{expected});
}

} // namespace
} // namespace vindrel

namespace vindrel {
namespace {

// The scan, in the window as in the command, never hands out a file this
// program wrote: one that carries the mark, or (the mark lost) one named as
// an output of a photo beside it that begins as outputs do. A photo that
// only looks like an output by its name is handed out.
TEST(FolderScan, PassesOurOutputsBy)
{
    const SandBox box;
    const QByteArray photo = test::readFile(test::corpus("photos/ocelot.jpg"));
    const RgbImage picture = test::solidRgb(80, 80, 1, 2, 3);
    const auto asBytes = [](const std::vector<std::uint8_t> &bytes) {
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    };
    box.write("IMG_1.jpg", photo);
    box.write("IMG_1_.jpg", asBytes(encodeJpeg(picture)));     // an output, its mark lost
    box.write("IMG_1_web_2.png", asBytes(encodePng(picture))); // the same, as PNG
    box.write("IMG_12.jpg", photo);                            // the user's, only named like one
    box.write("marked.jpg", photo);
    box.write("alone.jpg", asBytes(encodeJpeg(picture))); // begins as ours, but no photo beside it
    ASSERT_EQ(::setxattr(QFile::encodeName(box.file("marked.jpg")).constData(), kOutputMarkAttribute, "xxh128:1", 8, 0),
              0);
    EXPECT_EQ(filesOnly(walkLog(box.path(), box.path())), QStringList({"IMG_1.jpg", "IMG_12.jpg", "alone.jpg"}));
}

// A folder that cannot be opened is told, with the system's reason.
TEST(FolderScan, TellsTheFoldersItCannotOpen)
{
    const SandBox box;
    box.write("in/a.jpg", "x");
    QStringList told;
    scanFolder(
        box.file("in"), [](const QString &) {}, [] { return true; },
        [&](const QString &folder, int error) { told << folder + ' ' + QString::number(error); });
    scanFolder(
        box.file("file-not-folder"), [](const QString &) {}, [] { return true; },
        [&](const QString &folder, int error) { told << folder + ' ' + QString::number(error); });
    EXPECT_EQ(told, QStringList{box.file("file-not-folder") + " " + QString::number(ENOENT)}.mid(1));
    box.write("plain", "x");
    scanFolder(
        box.file("plain"), [](const QString &) {}, [] { return true; },
        [&](const QString &folder, int error) { told << folder + ' ' + QString::number(error); });
    EXPECT_EQ(told, QStringList{box.file("plain") + " " + QString::number(ENOTDIR)});
}

} // namespace
} // namespace vindrel
