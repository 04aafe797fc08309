// Photos under awkward names go all the way through: listed, found by the
// folder scan, composed and saved beside themselves and into a folder, each
// output landing under exactly the name the rules give.

#include "base/filename.h"
#include "photos/folderscan.h"
#include "photos/photolist.h"
#include "pictures/fit.h"
#include "pictures/pictureprobe.h"
#include "pipeline/batchexport.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// A folder path of depth levels, each a 100-letter Cyrillic name (200 bytes
// in UTF-8, under the 255-byte limit of one name).
QString deepFolder(const QString &root, int depth)
{
    QString path = root;
    for (int level = 0; level < depth; ++level)
        path += u'/' + QString(99, QChar(u'ж')) + QString::number(level);
    return path;
}

// True when the name exists on disk as exactly these UTF-8 bytes.
bool existsAsUtf8(const QString &path)
{
    struct stat info;
    return ::stat(path.toUtf8().constData(), &info) == 0 && S_ISREG(info.st_mode);
}

struct Photo {
    QString path;
    int width, height; // as stored
};

class AwkwardNames : public testing::Test {
protected:
    SandBox box;
    std::vector<Photo> photos;
    QString longFolder;

    void SetUp() override
    {
        longFolder = deepFolder(box.path() + "/long", 6);
        const QByteArray jpeg = readFile(corpus("jpeg-edge/testorig.jpg"));   // 227 x 149
        const QByteArray png = readFile(corpus("photos-other/monkey16.png")); // 149 x 227
        const QByteArray bmp = readFile(corpus("bmp-suite/g/rgb24.bmp"));     // 127 x 64
        add("Фото отпуска/Снимок 1.jpg", jpeg, 227, 149);
        add("  spaces  around .PNG", png, 149, 227);
        add("line\nbreak.jpg", jpeg, 227, 149);
        add("日本語 ελληνικά é 📷.bmp", bmp, 127, 64);
        add("-dash #hash %percent ?query *star.jpeg", jpeg, 227, 149);
        add(QDir(box.path()).relativeFilePath(longFolder) + "/Длинный путь.png", png, 149, 227);
        ASSERT_GT(photos.back().path.toUtf8().size(), 1000);
    }

    void add(const QString &relative, const QByteArray &bytes, int w, int h)
    {
        photos.push_back({box.write(relative, bytes), w, h});
    }

    QStringList paths() const
    {
        QStringList list;
        for (const Photo &p : photos)
            list << p.path;
        return list;
    }

    // Runs the batch and checks that every photo was saved under its expected
    // name, as a picture of the fitted size, and nothing else was written.
    void runAndCheck(const OutputSettings &output, const QStringList &expectedNames, int jobs)
    {
        QStringList savedNames;
        BatchHooks hooks;
        hooks.saved = [&](int, const QString &name, const QString &) { savedNames << name; };
        hooks.failed = [&](int, const QString &name, const QString &why) {
            ADD_FAILURE() << name.toStdString() << ": " << why.toStdString();
            return FailureAnswer::Ignore;
        };
        const BatchResult result = runBatch(paths(), {100, 10, 0, 0, 1}, Logo(), output, hooks, jobs);
        EXPECT_EQ(result.saved, int(photos.size()));
        EXPECT_EQ(result.failures, 0);
        EXPECT_EQ(savedNames, expectedNames);
        for (std::size_t i = 0; i < photos.size() && i < std::size_t(expectedNames.size()); ++i) {
            const QString &name = expectedNames[qsizetype(i)];
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(existsAsUtf8(name));
            EXPECT_TRUE(
                QDir(QFileInfo(name).absolutePath()).entryList(QDir::Files).contains(QFileInfo(name).fileName()));
            int w = 0, h = 0;
            EXPECT_TRUE(getPicSize(name, w, h));
            const Size fit = fitToBox(photos[i].width, photos[i].height, 100, 100);
            EXPECT_EQ(w, fit.width);
            EXPECT_EQ(h, fit.height);
        }
    }
};

} // namespace

TEST_F(AwkwardNames, ListedByPathAndFoundByTheScan)
{
    PhotoList list;
    for (const Photo &p : photos) {
        SCOPED_TRACE(p.path.toStdString());
        int w = 0, h = 0;
        ASSERT_TRUE(getPicSize(p.path, w, h));
        EXPECT_EQ(w, p.width);
        EXPECT_EQ(h, p.height);
        EXPECT_TRUE(list.add(p.path));
        EXPECT_FALSE(list.add(p.path)); // once only
    }
    EXPECT_EQ(list.entries(), paths());

    // The scan reaches every one of them under the very same text.
    QStringList found;
    scanFolder(
        box.path(), [&](const QString &path) { found << path; }, [] { return true; });
    const QStringList all = paths();
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), QSet<QString>(all.begin(), all.end()));

    // A name with a line break stays one path as long as paths travel as a
    // list; split as lines, its halves name nothing and nothing is listed.
    const QString broken = photos[2].path;
    PhotoList fromLines;
    for (const QString &half : splitPathLines(broken))
        EXPECT_FALSE(fromLines.add(half)) << half.toStdString();
    EXPECT_EQ(fromLines.count(), 0);
}

TEST_F(AwkwardNames, SavedBesideEachPhoto)
{
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        QStringList expected;
        for (const Photo &p : photos) {
            const QFileInfo info(p.path);
            // The suffix goes before the extension; a second run takes the next free name.
            const QString stem = info.absolutePath() + u'/' + info.fileName().section(u'.', 0, -2) + "_";
            expected << (jobs == 1 ? stem + ".jpg" : stem + "_1.jpg");
        }
        runAndCheck({true, "_", QString(), OutputFormat::Jpeg}, expected, jobs);
    }
}

TEST_F(AwkwardNames, SavedIntoAFolderWithAnAwkwardLongName)
{
    const QString out = deepFolder(box.mkdir("Вывод с пробелом"), 5);
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_GT(out.toUtf8().size(), 1000);
    QStringList expected;
    for (const Photo &p : photos)
        expected << out + u'/' + QFileInfo(p.path).fileName().section(u'.', 0, -2) + ".jpg";
    runAndCheck({false, "_", out, OutputFormat::Jpeg}, expected, 2);
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), int(photos.size()));
}

// A name that is not valid UTF-8 (an old cp1251 name, say) cannot be carried
// as text: the scan hands out the nearest text, which names no file, and it
// is simply not listed. Nothing else goes wrong around it.
TEST(NonUtf8Names, AreListedWithTheirBytes)
{
    SandBox box;
    const QByteArray folder = QFile::encodeName(box.mkdir("old"));
    const QByteArray raw = folder + "/\xd4\xee\xf2\xee.jpg"; // "Фото" in cp1251
    const QByteArray jpeg = readFile(corpus("jpeg-edge/testorig.jpg"));
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, jpeg.constData(), size_t(jpeg.size())), jpeg.size());
    ::close(fd);
    const QString good = box.write("old/good.jpg", jpeg);

    QStringList found;
    scanFolder(
        box.path(), [&](const QString &path) { found << path; }, [] { return true; });
    PhotoList list;
    for (const QString &path : found)
        list.add(path);
    EXPECT_EQ(list.entries(), (QStringList{good, decodeFileName(raw)}));
    // The sandbox removes its files through Qt's own name conversion, which
    // cannot reach this one.
    EXPECT_EQ(::unlink(encodeFileName(list.entries().value(1)).constData()), 0);
}
