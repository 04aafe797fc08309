// A run killed in the middle of a write: no cut picture under a final name,
// no temporary left behind.
#include "pipeline/outputfile.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// Every name in a folder, hidden ones included.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Waits up to timeoutMs for anything to be created in the watched folder.
bool waitForCreation(int watch, int timeoutMs)
{
    pollfd ready = {watch, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) == 1;
}

// Watches folder for new entries until destroyed.
class CreationWatch {
public:
    explicit CreationWatch(const QString &folder) : mFd(::inotify_init1(IN_CLOEXEC))
    {
        ::inotify_add_watch(mFd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~CreationWatch() { ::close(mFd); }
    CreationWatch(const CreationWatch &) = delete;
    CreationWatch &operator=(const CreationWatch &) = delete;
    bool wait(int timeoutMs) const { return waitForCreation(mFd, timeoutMs); }

private:
    int mFd;
};

// vindrel-batch started in folder on one photo, saving into out.
class BatchChild {
public:
    BatchChild(const QString &folder, const QString &photo, const QString &out)
    {
        const QByteArray dir = QFile::encodeName(folder);
        QList<QByteArray> args = {
            VINDREL_BATCH_BINARY,    "--no-logo", "--max-side", "8000", "--out", QFile::encodeName(out), "-q",
            QFile::encodeName(photo)};
        std::vector<char *> argv;
        for (QByteArray &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (::chdir(dir.constData()) == 0)
                ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    void kill(int signal) const { ::kill(mPid, signal); }
    // The wait status once the child has ended.
    int wait() const
    {
        int status = 0;
        ::waitpid(mPid, &status, 0);
        return status;
    }

private:
    pid_t mPid = -1;
};

// Checks what a killed run left in out: every picture whole (the very bytes
// of a complete run), and no temporary unless the process had no chance to
// remove it.
void expectNothingCut(const QString &out, const QByteArray &whole, bool temporariesAllowed)
{
    for (const QString &name : entriesOf(out)) {
        SCOPED_TRACE(name.toStdString());
        if (name.startsWith('.')) {
            EXPECT_TRUE(temporariesAllowed) << "a temporary was left behind";
            continue;
        }
        EXPECT_TRUE(name.endsWith(".jpg"));
        EXPECT_EQ(readFile(out + '/' + name).size(), whole.size());
        EXPECT_TRUE(readFile(out + '/' + name) == whole) << "a cut picture under a final name";
    }
}

} // namespace

// vindrel-batch writing a 17 MB picture, killed by each signal at several
// moments: at the very moment a name appears in the output folder, and at
// points spread over the time a whole run takes.
TEST(Signals, KilledRunLeavesNoCutPicture)
{
    SandBox box;
    const QString photo = corpus("photos/african_elephants.jpg");
    const QString reference = box.mkdir("reference");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(BatchChild(box.path(), photo, reference).wait(), 0);
    const auto runTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(entriesOf(reference), QStringList{"african_elephants.jpg"});
    const QByteArray whole = readFile(reference + "/african_elephants.jpg");
    ASSERT_GT(whole.size(), 4'000'000);

    int trial = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        // -1: when something appears in the folder; otherwise a share of the run's time in per cent.
        for (const int moment : {-1, 70}) {
            SCOPED_TRACE(QString("signal %1, moment %2").arg(signal).arg(moment).toStdString());
            const QString out = box.mkdir(QString("out%1").arg(++trial));
            const CreationWatch watch(out);
            const BatchChild child(box.path(), photo, out);
            if (moment < 0)
                watch.wait(int(runTime.count()) * 10);
            else
                ::usleep(useconds_t(runTime.count() * moment * 10));
            child.kill(signal);
            const int status = child.wait();
            if (WIFSIGNALED(status))
                EXPECT_EQ(WTERMSIG(status), signal);
            else
                EXPECT_EQ(WEXITSTATUS(status), 0) << "the run ended before the signal, and failed";
            expectNothingCut(out, whole, signal == SIGKILL);
            // Whatever the kill left, a new run writes its first choice of name.
            if (moment < 0) {
                ASSERT_EQ(BatchChild(box.path(), photo, out).wait(), 0);
                EXPECT_TRUE(readFile(out + "/african_elephants.jpg") == whole);
                expectNothingCut(out, whole, signal == SIGKILL);
            }
        }
    }
}

// Where the file system has no unnamed files, SIGINT and SIGTERM remove the
// hidden temporary in flight and end the process as the signal would have.
TEST(Signals, TemporaryIsRemovedOnInterrupt)
{
    const std::vector<std::uint8_t> bytes(256 << 20, 0x5A);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        SandBox box;
        const QString out = box.mkdir("out");
        const CreationWatch watch(out);
        const pid_t pid = ::fork();
        if (pid == 0) {
            installTemporaryFileCleanup();
            detail::writeNewFileWith(out + "/x", "jpg", bytes, testNameAndNext, detail::TemporaryKind::Named);
            ::_exit(0);
        }
        ASSERT_TRUE(watch.wait(60'000));
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the write ended before the signal";
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(entriesOf(out).isEmpty()) << entriesOf(out).join(' ').toStdString();
    }
}
