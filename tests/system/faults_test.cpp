// Runs that meet faults: a read-only output folder, an output folder or a
// source removed halfway, a full disk, and files appearing under the names a
// run is about to take. In every case no existing file is changed, no empty
// or partial file is left, and the run's counts are right.

#include "pipeline/batchexport.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "support/fixtures.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under folder (relative name to content), hidden ones included.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

// Records a run and answers its failures from a queue (Ignore when empty).
struct RunLog {
    QStringList savedNames;
    QStringList failedNames;
    std::deque<FailureAnswer> answers;
    std::function<void(int)> onComposed;

    BatchHooks hooks()
    {
        BatchHooks h;
        h.composed = [this](int index, const RgbImage *) {
            if (onComposed)
                onComposed(index);
        };
        h.saved = [this](int, const QString &name, const QString &) { savedNames << name; };
        h.failed = [this](int, const QString &name, const QString &why) {
            EXPECT_FALSE(why.isEmpty());
            failedNames << name;
            if (answers.empty())
                return FailureAnswer::Ignore;
            const FailureAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        };
        return h;
    }
};

const ComposeSettings kCompose{120, 10, 0, 0, 1};

// The bytes a run writes for a photo: the encoder is deterministic.
QByteArray encodedBytes(const QString &photo, const ComposeSettings &compose = kCompose)
{
    const PreparedEntry entry = prepareEntry(photo, compose, Logo(), OutputFormat::Jpeg);
    return QByteArray(reinterpret_cast<const char *>(entry.bytes.data()), qsizetype(entry.bytes.size()));
}

class Faults : public testing::Test {
protected:
    SandBox box;
    QString src, out;
    QStringList photos;

    void SetUp() override
    {
        src = box.mkdir("src");
        out = box.mkdir("out");
        const QByteArray jpeg = readAll(corpus("jpeg-edge/testorig.jpg"));
        const QByteArray png = readAll(corpus("photos-other/monkey16.png"));
        photos << box.write("src/a.jpg", jpeg) << box.write("src/b.png", png) << box.write("src/c.jpg", jpeg);
    }

    // The output files under out whose names a run reported, each whole.
    void expectWholeOutputs(const QStringList &names, const QStringList &sources)
    {
        ASSERT_EQ(names.size(), sources.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            EXPECT_EQ(readAll(names[i]), encodedBytes(sources[i])) << names[i].toStdString();
    }
};

} // namespace

// A folder the run cannot write into: every entry fails (each retry counted),
// nothing in it changes, Cancel stops the run.
TEST_F(Faults, ReadOnlyOutputFolder)
{
    box.write("out/a.jpg", "already here");
    std::unique_ptr<ScratchMount> mount;
    if (::geteuid() == 0) {
        // Root writes through permission bits: a read-only file system it is.
        const QByteArray existing = readAll(out + "/a.jpg");
        mount = std::make_unique<ScratchMount>(out, 0, "size=256k");
        if (!mount->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << mount->reason();
        box.write("out/a.jpg", existing);
        ASSERT_TRUE(mount->makeReadOnly()) << std::strerror(errno);
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), 0555), 0);
    }
    const QMap<QString, QByteArray> before = snapshot(out);
    const QMap<QString, QByteArray> sources = snapshot(src);

    RunLog run;
    run.answers = {FailureAnswer::Retry, FailureAnswer::Ignore, FailureAnswer::Ignore, FailureAnswer::Cancel};
    const BatchResult result = runBatch(photos, kCompose, Logo(), {false, "_", out, OutputFormat::Jpeg}, run.hooks());
    EXPECT_EQ(result.saved, 0);
    EXPECT_EQ(result.failures, 4);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(run.failedNames, QStringList({out + "/a_1.jpg", out + "/a_1.jpg", out + "/b.jpg", out + "/c.jpg"}));
    EXPECT_EQ(snapshot(out), before);
    EXPECT_EQ(snapshot(src), sources);
    if (!mount)
        ::chmod(QFile::encodeName(out).constData(), 0755);
}

// The output folder vanishes after the first entry was saved: the rest fail
// with names in the vanished folder, which is not made again.
TEST_F(Faults, OutputFolderRemovedDuringTheRun)
{
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        ASSERT_TRUE(QDir().mkpath(out));
        const QMap<QString, QByteArray> sources = snapshot(src);
        RunLog run;
        run.onComposed = [&](int index) {
            if (index == 1) {
                ASSERT_TRUE(QDir(out).removeRecursively());
            }
        };
        const BatchResult result =
            runBatch(photos, kCompose, Logo(), {false, "_", out, OutputFormat::Jpeg}, run.hooks(), jobs);
        EXPECT_EQ(result.saved, 1);
        EXPECT_EQ(result.failures, 2);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(run.savedNames, QStringList{out + "/a.jpg"});
        EXPECT_EQ(run.failedNames, QStringList({out + "/b.jpg", out + "/c.jpg"}));
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_EQ(snapshot(src), sources);
    }
}

// A listed photo removed before its turn is a failure of that entry alone,
// reported under its stem; nothing is written for it, the others are saved
// whole beside their sources.
TEST_F(Faults, SourceRemovedDuringTheRun)
{
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        SandBox local;
        QStringList entries;
        for (const QString &photo : photos)
            entries << local.write(QFileInfo(photo).fileName(), readAll(photo));
        const QString removed = entries[2];
        const QByteArray removedBytes = readAll(removed);
        RunLog run;
        // Removed while the first entry is handled: the third is not read yet
        // however many entries are prepared ahead.
        run.onComposed = [&](int index) {
            if (index == 0) {
                ASSERT_TRUE(QFile::remove(removed));
            }
        };
        const BatchResult result =
            runBatch(entries, kCompose, Logo(), {true, "_", QString(), OutputFormat::Jpeg}, run.hooks(), jobs);
        if (result.saved == 3) {
            // Prepared before it went: saved whole from the photo as it was.
            ASSERT_GT(jobs, 1);
            EXPECT_EQ(result.failures, 0);
            continue;
        }
        EXPECT_EQ(result.saved, 2);
        EXPECT_EQ(result.failures, 1);
        EXPECT_EQ(run.failedNames, QStringList{local.file("c_")});
        EXPECT_EQ(run.savedNames, QStringList({local.file("a_.jpg"), local.file("b_.jpg")}));
        expectWholeOutputs(run.savedNames, {entries[0], entries[1]});
        EXPECT_EQ(QDir(local.path()).entryList(QDir::Files, QDir::Name),
                  QStringList({"a.jpg", "a_.jpg", "b.png", "b_.jpg"}));
        EXPECT_FALSE(removedBytes.isEmpty());
    }
}

// The disk fills up: the files that fit are saved whole, the write that does
// not fit leaves nothing behind, what was there stays, and the counts add up.
TEST_F(Faults, FullDisk)
{
    const ScratchMount mount(out, 0, "size=768k");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << mount.reason();
    QByteArray kept(100 * 1024, '\0');
    for (qsizetype i = 0; i < kept.size(); ++i)
        kept[i] = char(i * 31 + 7);
    box.write("out/keep.jpg", kept);

    // Large outputs: about 250 kB each at quality 100.
    const ComposeSettings big{900, 10, 0, 0, 1};
    QStringList entries;
    for (const char *name : {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"})
        entries << box.write(QStringLiteral("big/") + name, readAll(corpus("photos/ocelot.jpg")));
    const QByteArray expected = encodedBytes(entries[0], big);
    ASSERT_GT(expected.size(), 150 * 1024);

    RunLog run;
    const BatchResult result = runBatch(entries, big, Logo(), {false, "_", out, OutputFormat::Jpeg}, run.hooks(), 2);
    EXPECT_GE(result.saved, 1);
    EXPECT_GE(result.failures, 1);
    EXPECT_EQ(result.saved + result.failures, int(entries.size()));
    EXPECT_EQ(run.savedNames.size(), result.saved);

    const QMap<QString, QByteArray> now = snapshot(out);
    EXPECT_EQ(now.value("keep.jpg"), kept);
    EXPECT_EQ(now.size(), 1 + result.saved) << QStringList(now.keys()).join(", ").toStdString();
    for (const QString &name : run.savedNames)
        EXPECT_EQ(readAll(name), expected) << name.toStdString();
    for (const QString &name : run.failedNames)
        EXPECT_FALSE(QFileInfo::exists(name)) << name.toStdString();
}

// Another program keeps creating files under the names the run would take,
// racing it for every free name. Whatever the interleaving, no file of the
// other program is touched and every photo is saved whole under a name of
// its own.
TEST_F(Faults, FilesAppearingUnderTheChosenNames)
{
    QStringList entries;
    for (int i = 0; i < 8; ++i)
        entries << box.write(QStringLiteral("same/%1/x.jpg").arg(i), readAll(photos[0]));
    const QByteArray expected = encodedBytes(entries[0]);

    std::atomic<bool> stop{false};
    std::atomic<int> intruders{0};
    std::thread other([&] {
        const QString stem = out + "/x";
        for (int i = 0; i < 400 && !stop; ++i) {
            const QString name = testNameAndNext(stem, "jpg");
            const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                continue;
            const QByteArray mark = "intruder " + QByteArray::number(i);
            EXPECT_EQ(::write(fd, mark.constData(), size_t(mark.size())), mark.size());
            ::close(fd);
            ++intruders;
            std::this_thread::yield();
        }
    });
    RunLog run;
    const BatchResult result =
        runBatch(entries, kCompose, Logo(), {false, "_", out, OutputFormat::Jpeg}, run.hooks(), 2);
    stop = true;
    other.join();

    EXPECT_EQ(result.saved, int(entries.size()));
    EXPECT_EQ(result.failures, 0);
    const QMap<QString, QByteArray> now = snapshot(out);
    EXPECT_EQ(now.size(), result.saved + intruders);
    for (auto it = now.begin(); it != now.end(); ++it) {
        const bool ours = run.savedNames.contains(out + u'/' + it.key());
        if (ours) {
            EXPECT_EQ(it.value(), expected) << it.key().toStdString();
        } else {
            EXPECT_TRUE(it.value().startsWith("intruder ")) << it.key().toStdString();
        }
    }
}

// The name turns into a link to somebody's file between the free-name test
// and the creation: the file the link points at is never written through.
TEST(FaultsAtTheWrite, LinkAppearingUnderTheChosenNameIsNotFollowed)
{
    SandBox box;
    const QString victim = box.write("elsewhere/precious.jpg", "precious");
    const PreparedEntry entry = prepareEntry(corpus("jpeg-edge/testorig.jpg"), kCompose, Logo(), OutputFormat::Jpeg);
    int calls = 0;
    const detail::NameChooser racing = [&](const QString &stem, const QString &ext) {
        const QString name = testNameAndNext(stem, ext);
        if (++calls == 1) {
            EXPECT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(name).constData()), 0);
        }
        return name;
    };
    const QString written = detail::writeNewFileWith(box.file("out"), "jpg", entry.bytes, racing);
    EXPECT_EQ(written, box.file("out_1.jpg"));
    EXPECT_EQ(readAll(victim), QByteArray("precious"));
    EXPECT_EQ(readAll(written).size(), qsizetype(entry.bytes.size()));
    EXPECT_TRUE(QFileInfo(box.file("out.jpg")).isSymLink());
}
