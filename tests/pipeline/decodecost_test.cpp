#include "pipeline/decodecost.h"

#include "base/error.h"
#include "pictures/vipsinit.h"
#include "pipeline/batchexport.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"
#include "support/claimedjpeg.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <QFile>

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <vips/vips.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

using Kind = DecodeFacts::Kind;
constexpr std::int64_t MiB = 1 << 20;

// The peak resident memory of this process so far, in bytes.
std::int64_t peakResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

} // namespace

// A progressive JPEG keeps its whole coefficient array whatever the shrink;
// a sequential one needs a strip and the rows its reduce keeps; an interlaced PNG, a HEIF or a WebP picture
// is held whole in the samples its decoder gives; the fitted output counts
// for every kind.
TEST(DecodeCost, Estimates)
{
    struct Case {
        DecodeFacts facts;
        int maxSide;
        std::int64_t atLeast, atMost;
    };
    const Case cases[] = {
        {{Kind::JpegWhole, 14000, 14000, 3}, 64, 14000LL * 14000 * 3 * 2, 1200 * MiB},
        {{Kind::JpegWhole, 6000, 4000, 3}, 1920, 6000LL * 4000 * 6, 200 * MiB},
        {{Kind::JpegSequential, 14000, 14000, 3}, 64, 1, 8 * MiB},
        {{Kind::JpegSequential, 6000, 4000, 3}, 8000, 8000LL * 8000 * 3, 400 * MiB},
        // Decoded at full size and reduced 30 times: the reduce keeps about
        // 7 rows for each unit of that, at the full width.
        {{Kind::JpegSequential, 6000, 4000, 3}, 200, 6000LL * 3 * 7 * 30, 16 * MiB},
        {{Kind::Bmp, 6000, 6000, 3}, 64, 6000LL * 6000 * 7, 400 * MiB},
        {{Kind::PngWhole, 10000, 10000, 4}, 64, 10000LL * 10000 * 4, 500 * MiB},
        // 16-bit RGBA, held whole: measured 8.4 bytes a pixel.
        {{Kind::PngWhole, 6000, 6000, 4, 2}, 64, 6000LL * 6000 * 84 / 10, 6000LL * 6000 * 9},
        {{Kind::PngRows, 10000, 10000, 4}, 64, 1, 8 * MiB},
        {{Kind::PngRows, 10000, 10000, 4, 2}, 64, 1, 16 * MiB},
        // Measured: 6.2 bytes a pixel for 8-bit RGB, 16.8 for 10-bit RGBA.
        {{Kind::Heif, 8000, 8000, 3}, 64, 8000LL * 8000 * 62 / 10, 8000LL * 8000 * 8},
        {{Kind::Heif, 8000, 8000, 4, 2}, 64, 8000LL * 8000 * 168 / 10, 8000LL * 8000 * 20},
        // Measured: 8.3 bytes a pixel beside the file, lossy or lossless.
        {{Kind::Webp, 12000, 12000, 3, 1, 246}, 64, 12000LL * 12000 * 83 / 10, 12000LL * 12000 * 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("kind %1, %2 x %3 x %4, side %5")
                         .arg(int(c.facts.kind))
                         .arg(c.facts.width)
                         .arg(c.facts.height)
                         .arg(c.facts.components * c.facts.sampleBytes)
                         .arg(c.maxSide)
                         .toStdString());
        const DecodeEstimate estimate = estimateDecodeBytes(c.facts, c.maxSide);
        ASSERT_TRUE(estimate.has_value());
        EXPECT_GE(*estimate, c.atLeast);
        EXPECT_LE(*estimate, c.atMost + 64 * 64 * 5); // and the fitted picture
    }
    // Facts a header could not give are no cost of 0: the cost is unknown.
    EXPECT_EQ(estimateDecodeBytes(DecodeFacts{}, 8000), std::nullopt);
    // The largest photo the pixel limits let through stays below the hard limit.
    EXPECT_LT(*estimateDecodeBytes({Kind::JpegWhole, 20000, 10000, 3}, 8000), kDecodeHardLimit);
}

// Budget decisions: what may start beside the photos in flight.
TEST(DecodeCost, SchedulingWithinTheBudget)
{
    const std::int64_t budget = 1024 * MiB;
    struct Case {
        const char *what;
        DecodeEstimate estimate;
        InFlight inFlight;
        int jobs;
        bool starts;
    };
    const Case cases[] = {
        {"nothing in flight: even a bomb starts", 1200 * MiB, {0, 0, false}, 4, true},
        {"a small photo beside small ones", 50 * MiB, {3, 150 * MiB, false}, 4, true},
        {"a photo above its share waits for the others", 300 * MiB, {1, 10 * MiB, false}, 4, false},
        {"the same photo is within its share with two jobs", 300 * MiB, {1, 10 * MiB, false}, 2, true},
        {"nothing starts beside a photo running alone", 1 * MiB, {1, 1200 * MiB, true}, 4, false},
        {"nothing starts beside one of unknown cost", 1 * MiB, {1, 0, true}, 2, false},
        {"the budget is full", 200 * MiB, {3, 900 * MiB, false}, 4, false},
        {"exactly the budget", 124 * MiB, {3, 900 * MiB, false}, 4, true},
        {"an unknown cost waits for a small photo", std::nullopt, {1, 1 * MiB, false}, 2, false},
        {"an unknown cost starts when nothing is in flight", std::nullopt, {0, 0, false}, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mayStart(c.estimate, c.inFlight, c.jobs, budget), c.starts);
    }
    EXPECT_TRUE(runsAlone(1200 * MiB, 2, budget));
    EXPECT_TRUE(runsAlone(std::nullopt, 2, budget));
    EXPECT_FALSE(runsAlone(0, 2, budget));
    EXPECT_FALSE(runsAlone(1200 * MiB, 1, budget)) << "one job: nothing to run beside";
    EXPECT_FALSE(runsAlone(std::nullopt, 1, budget));
}

// The hard limit refuses a known cost above it with the reason a report
// names; an unknown one is left to the decoder's own limit.
TEST(DecodeCost, HardLimitRefusesKnownCostsOnly)
{
    EXPECT_NO_THROW(refuseAboveHardLimit("x.jpg", std::nullopt));
    EXPECT_NO_THROW(refuseAboveHardLimit("x.jpg", kDecodeHardLimit));
    const std::optional<Error> refused = thrown([] { refuseAboveHardLimit("x.jpg", kDecodeHardLimit + 1); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason(), ErrorReason::TooLarge);
}

TEST(DecodeCost, JobsAreCappedAtTheCores)
{
    EXPECT_EQ(effectiveJobs(100000), defaultJobs());
    EXPECT_EQ(effectiveJobs(0), 1);
    EXPECT_EQ(effectiveJobs(-5), 1);
    EXPECT_EQ(effectiveJobs(1), 1);
}

// Four tiny progressive JPEGs that each claim 14000 x 14000 (1.1 GiB of
// coefficients) with far more jobs than cores: they are decoded one at a
// time, so the peak stays near one of them.
TEST(DecodeCost, FourBombsRunOneAtATime)
{
    ensureVips();
    SandBox box;
    QStringList bombs;
    for (int i = 0; i < 4; ++i)
        bombs << box.write(QString("bomb%1.jpg").arg(i), jpegClaiming(true, 14000, 14000));
    const QString out = box.mkdir("out");
    runBatch(bombs, {64, 10, 0, 0, 2}, Logo(), {false, "_", out, OutputFormat::Jpeg}, BatchHooks(), 100000);
    EXPECT_LT(peakResident(), 1400 * MiB);
}

// A photo whose decode would need more than the hard limit is refused before
// any pixel is decoded, in the preview as in a run, and the message says why.
TEST(DecodeCost, AboveTheHardLimitNothingIsDecoded)
{
    ensureVips();
    SandBox box;
    const QString huge = box.write("huge.jpg", jpegClaiming(true, 30000, 30000));
    const DecodeEstimate estimate = estimateDecodeBytes(huge, 1600);
    ASSERT_GT(estimate, kDecodeHardLimit);
    const QString expected =
        QString("для декодирования нужно около %1 МБ памяти, больше предела в 1536 МБ").arg(*estimate / MiB);
    const QString refusal = thrownMessage([&] { composePicture(huge, {1600, 10, 0, 0, 2}, Logo()); });
    EXPECT_TRUE(refusal.contains(huge)) << refusal.toStdString();
    EXPECT_TRUE(refusal.endsWith(expected)) << refusal.toStdString();
    QStringList reasons;
    BatchHooks hooks;
    hooks.failed = [&](int, const QString &, const QString &why) {
        reasons << why;
        return FailureAnswer::Ignore;
    };
    const QString out = box.mkdir("out");
    const BatchResult result =
        runBatch({huge}, {1600, 10, 0, 0, 2}, Logo(), {false, "_", out, OutputFormat::Jpeg}, hooks, 2);
    EXPECT_EQ(result.failures, 1);
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].endsWith(expected)) << reasons[0].toStdString();
    EXPECT_LT(peakResident(), 1400 * MiB);
}
