// The memory budget held by a real vindrel-batch: small files that decode to
// very large pictures, four copies at a time with two jobs, in a child whose
// peak resident size the kernel reports when it ends.

#include "pictures/photoformat.h"
#include "pictures/vipsinit.h"
#include "support/bombs.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vindrel;
using namespace vindrel::test;

namespace {

constexpr std::int64_t MiB = 1 << 20;

// AddressSanitizer's shadow memory and quarantine add to the resident size
// of our own code's allocations, so its build runs the cases without
// judging their peaks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeaksJudged = false;
#else
constexpr bool kPeaksJudged = true;
#endif

struct ChildRun {
    int status = -1;            // the wait status
    std::int64_t peakBytes = 0; // the child's peak resident size
};

// vindrel-batch started in folder with args; its wait status and its peak
// resident size, as wait4 gives them (getrusage's RUSAGE_CHILDREN figure
// for this one child).
ChildRun runBatchChild(const QString &folder, const QStringList &args)
{
    const QByteArray dir = QFile::encodeName(folder);
    QList<QByteArray> bytes = {VINDREL_BATCH_BINARY};
    for (const QString &arg : args)
        bytes << QFile::encodeName(arg);
    std::vector<char *> argv;
    for (QByteArray &arg : bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ChildRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(dir.constData()) == 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &run.status, 0, &usage) == pid)
        run.peakBytes = std::int64_t(usage.ru_maxrss) * 1024;
    return run;
}

// Four copies of bomb saved by vindrel-batch with two jobs, fitted to 64 pixels.
// A bomb's data ends long before the picture it claims, which is damage:
// damaged photos are kept, so that each one is decoded whole.
ChildRun fourAtATime(const SandBox &box, const QString &name, const QByteArray &bomb)
{
    QStringList args = {"-q",    "--no-logo",     "--jobs", "2", "--max-side", "64", "--accept-damaged",
                        "--out", box.mkdir("out")};
    for (int i = 0; i < 4; ++i)
        args << box.write(QString("%1/%2").arg(i).arg(name), bomb);
    return runBatchChild(box.path(), args);
}

// Four copies of bomb, decoding to 0.9 to 1.2 GB each: above its share of
// the 1 GiB budget with two jobs, so it runs alone, and the peak stays within
// the hard limit of 1.5 GiB, the most one photo may take (the program's own
// baseline, about 45 MB, included). Two such photos decoded side by side, as
// when the estimate missed them, peak at 1.7 to 2.4 GB.
void expectWithinTheHardLimit(const char *name, const QByteArray &bomb)
{
    SCOPED_TRACE(name);
    ASSERT_FALSE(bomb.isEmpty());
    SandBox box;
    const ChildRun run = fourAtATime(box, name, bomb);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(QDir(box.file("out")).entryList(QDir::Files).size(), 4);
    testing::Test::RecordProperty(name, int(run.peakBytes / MiB));
    if (kPeaksJudged) {
        EXPECT_LE(run.peakBytes, kDecodeHardLimit) << "peak " << run.peakBytes / MiB << " MiB";
    }
}

} // namespace

TEST(MemoryBudget, PaddedJpegBombsRunAlone)
{
    ensureVips();
    // libjpeg skips fill bytes and comments without a word, and reads past
    // stray bytes before a marker with a warning; 1.1 GiB of coefficients.
    expectWithinTheHardLimit("fill.jpg", progressiveBomb(14000, QByteArray(1500, '\xFF')));
    expectWithinTheHardLimit("comments.jpg", progressiveBomb(14000, QByteArray("\xFF\xFE\x00\x02", 4).repeated(1100)));
    expectWithinTheHardLimit("stray.jpg", progressiveBomb(14000, QByteArray("\xFF\x00\x00", 3)));
}

// Counted in the samples their decoders give, not in the file's.
TEST(MemoryBudget, PalettePngAndLosslessWebpBombsRunAlone)
{
    ensureVips();
    // 1 bit a pixel in the file, RGBA once decoded: 784 MB.
    expectWithinTheHardLimit("palette.png", palettePngBomb(14000));
    // Held whole with a copy: 0.9 GB.
    expectWithinTheHardLimit("lossless.webp", losslessWebpBomb(10500, 10500));
}

// libheif finds the meta box wherever it lies; so does the estimate.
TEST(MemoryBudget, HeifBombWithItsMetaBoxFarIntoTheFileRunsAlone)
{
    ensureVips();
    const QByteArray avif = avifBomb(12000, 12000);
    if (avif.isEmpty())
        GTEST_SKIP() << "no AVIF encoder here";
    expectWithinTheHardLimit("far-meta.avif", withMetaBeyond(avif, 1100 * 1024));
}

// A lossless WebP whose decode would take 1.6 GB is refused before it is
// decoded: the run fails it, saves nothing and stays small.
TEST(MemoryBudget, AboveTheHardLimitNothingIsDecoded)
{
    ensureVips();
    SandBox box;
    const ChildRun run = fourAtATime(box, "canvas.webp", losslessWebpBomb(14000, 14000));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_TRUE(QDir(box.file("out")).entryList(QDir::Files).isEmpty());
    if (kPeaksJudged) {
        EXPECT_LT(run.peakBytes, 200 * MiB) << "peak " << run.peakBytes / MiB << " MiB";
    }
}
