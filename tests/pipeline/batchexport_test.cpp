/*
 * Runs small batches through runBatch and checks what it reports, counts and leaves on disk. An
 * entry goes to the composed hook first and then to saved or failed, and the answer returned from
 * failed decides whether the run retries it, goes on or ends. Tests compare the list of events,
 * the BatchResult and the files in a temporary folder. Several repeat with different job counts,
 * because events and files must not depend on how many jobs run. The first test leaves runBatch
 * out and checks only outputStem, the naming rule.
 */
#include "pipeline/batchexport.h"

#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "support/damagedjpeg.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <deque>
#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

TEST(BatchExport, OutputStems)
{
    struct Case {
        QString photo;
        OutputSettings output;
        // Full path without an extension. The run adds the extension later, and a number when the
        // name is taken.
        QString stem;
    };
    // The leading flag picks the place: true saves beside the photo with the suffix added, false
    // saves into the folder under the photo's own name. So "/ignored" has no effect on a true row,
    // nor "_" on a false one. Only the last extension goes (a.b.png gives a.b), and a folder's
    // trailing slash is not doubled.
    const Case cases[] = {
        {"/data/Фото/IMG_0001.JPG", {true, "_", "", OutputFormat::Jpeg}, "/data/Фото/IMG_0001_"},
        {"/data/Фото/IMG_0001.JPG", {true, "-web", "/ignored", OutputFormat::Jpeg}, "/data/Фото/IMG_0001-web"},
        {"/data/a.b.png", {false, "_", "/out", OutputFormat::Jpeg}, "/out/a.b"},
        {"/data/a.png", {false, "_", "/out/", OutputFormat::Jpeg}, "/out/a"},
        // A bare name without "." strips to nothing, as the name rules say.
        {"/data/README", {true, "_", "", OutputFormat::Jpeg}, "/data/_"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.photo.toStdString());
        EXPECT_EQ(outputStem(c.photo, c.output), c.stem);
    }
    // Saving into a folder while none is chosen never falls back to the root.
    EXPECT_THROW(outputStem("/data/a.png", {false, "_", "", OutputFormat::Jpeg}), SaveError);
    // A suffix is part of the name: one that would lead out of the photo's folder saves nothing.
    for (const QString &suffix :
         {QStringLiteral("/../../escaped"), QStringLiteral("_/x"), QStringLiteral("a") + QChar(0) + u'b'}) {
        // The suffixes try a climb through "..", a plain subfolder and an embedded NUL character.
        // "_/x" would stay beneath the photo's folder, yet it must throw as well.
        SCOPED_TRACE(suffix.toStdString());
        EXPECT_THROW(outputStem("/data/Фото/IMG_0001.JPG", {true, suffix, "", OutputFormat::Jpeg}), SaveError);
    }
}

namespace {

// Turns hook calls into one list of strings, so a single comparison checks order, entry index and
// file name. It takes no lock and so relies on hook calls not overlapping, even with several jobs.
struct Recorder {
    QStringList events;
    // Replies for the failed hook, used front to back. A test must queue one for each failure it
    // expects, since reading the front of an empty deque is undefined.
    std::deque<FailureAnswer> answers;
    // The lambdas capture this, so the Recorder must outlive the run that uses them.
    BatchHooks hooks()
    {
        BatchHooks h;
        // A null picture means composing failed. A picture without pixels is noted separately, so
        // it cannot pass as "ok".
        h.composed = [this](int i, const RgbImage *p) {
            events << QString("compose %1 %2").arg(i).arg(p ? (p->isEmpty() ? "empty" : "ok") : "failed");
        };
        h.saved = [this](int i, const QString &name, const QString &damage) {
            events << QString("saved %1 %2").arg(i).arg(QFileInfo(name).fileName()) +
                          (damage.isEmpty() ? QString() : " damaged: " + damage);
        };
        h.failed = [this](int i, const QString &name, const QString &) {
            events << QString("failed %1 %2").arg(i).arg(QFileInfo(name).fileName());
            const FailureAnswer a = answers.front();
            answers.pop_front();
            return a;
        };
        return h;
    }
};

} // namespace

TEST(BatchExport, SavesEveryEntryUnderNewNames)
{
    for (int jobs : {1, 2, 3}) {
        SCOPED_TRACE(jobs);
        SandBox box;
        const QString a = box.writeImage("a.jpg", solidImage(300, 200, Qt::red), "JPG");
        const QString b = box.writeImage("sub/a.png", solidImage(200, 300, Qt::green), "PNG");
        const QString out = box.mkdir("out");
        // Takes the name a.jpg before the run. Both photos have the stem "a", so the first must
        // move on to a_1 and the second, finding that taken too, to a_2.
        box.write("out/a.jpg", "keep me");
        Recorder r;
        const BatchResult result =
            runBatch({a, b}, {100, 10, 0, 0, 2}, Logo(), {false, "_", out, OutputFormat::Jpeg}, r.hooks(), jobs);
        EXPECT_EQ(result.saved, 2);
        EXPECT_EQ(result.failures, 0);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(r.events, QStringList({"compose 0 ok", "saved 0 a_1.jpg", "compose 1 ok", "saved 1 a_2.jpg"}));
        QFile kept(out + "/a.jpg");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "keep me");
        // 200 x 300 fitted to 100 gives 66.67 x 100, rounded to 67. The upright shape also shows
        // that a_2 came from the second photo.
        EXPECT_EQ(QImage(out + "/a_2.jpg").size(), QSize(67, 100));
    }
}

// Workers finish in any order (here a large photo beside small ones), yet
// every entry is reported and saved in list order, and the files are the
// same bytes as one job at a time makes, with or without a composed hook.
TEST(BatchExport, KeepsTheListOrderWhateverFinishesFirst)
{
    SandBox box;
    QStringList photos;
    QStringList expected;
    for (int i = 0; i < 9; ++i) {
        // Entries 0, 3 and 6 are 1500 pixels wide, the others 41 to 48, so a later small photo can
        // be ready before an earlier large one. The colour changes with the index, so swapped
        // pictures would show up in the byte comparison.
        const int side = i % 3 == 0 ? 1500 : 40 + i;
        photos << box.writeImage(QString("p%1.png").arg(i), solidImage(side, side * 2 / 3, QColor(20 * i, 90, 200)),
                                 "PNG");
        expected << QString("compose %1 ok").arg(i) << QString("saved %1 p%1.jpg").arg(i);
    }
    const auto run = [&](const QString &folder, int jobs, bool withHooks) {
        // A new folder for each run keeps the names p0.jpg to p8.jpg free, so files of two runs
        // can be matched by name.
        const QString out = box.mkdir(folder);
        Recorder r;
        const BatchResult result = runBatch(photos, {200, 10, 0, 0, 2}, Logo(), {false, "_", out, OutputFormat::Jpeg},
                                            withHooks ? r.hooks() : BatchHooks(), jobs);
        EXPECT_EQ(result.saved, photos.size());
        if (withHooks) {
            EXPECT_EQ(r.events, expected);
        }
        return out;
    };
    const QString one = run("one", 1, true);
    for (const auto &[folder, withHooks] : {std::pair{"two", true}, std::pair{"bare", false}}) {
        SCOPED_TRACE(folder);
        const QString two = run(folder, 2, withHooks);
        for (int i = 0; i < photos.size(); ++i)
            EXPECT_EQ(readFile(two + QString("/p%1.jpg").arg(i)), readFile(one + QString("/p%1.jpg").arg(i))) << i;
    }
}

TEST(BatchExport, FailuresAreCountedAndAnswered)
{
    SandBox box;
    const QString good = box.writeImage("good.jpg", solidImage(300, 200, Qt::red), "JPG");
    const QString gone = box.writeImage("gone.jpg", solidImage(300, 200, Qt::red), "JPG");
    QFile::remove(gone);
    const QString missingFolder = box.file("no/such/folder");

    // An unreadable entry is a failure of that entry: Retry tries it again,
    // Ignore goes on, and the run does not end on it.
    Recorder r;
    r.answers = {FailureAnswer::Retry, FailureAnswer::Ignore};
    BatchResult result =
        runBatch({gone, good}, {100, 10, 0, 0, 2}, Logo(), {true, "_", "", OutputFormat::Jpeg}, r.hooks(), 2);
    // Composing failed, so the hook gets the stem "gone_" without an extension.
    EXPECT_EQ(r.events, QStringList({"compose 0 failed", "failed 0 gone_", "compose 0 failed", "failed 0 gone_",
                                     "compose 1 ok", "saved 1 good_.jpg"}));
    // Failures counts attempts, not entries: gone.jpg failed twice, once before and once after
    // Retry.
    EXPECT_EQ(result.failures, 2);
    EXPECT_EQ(result.saved, 1);
    EXPECT_FALSE(result.stopped);

    // Cancel ends the run after the entry.
    Recorder c;
    // One answer is enough, since the second entry must never be reported.
    c.answers = {FailureAnswer::Cancel};
    result =
        runBatch({good, good}, {100, 10, 0, 0, 2}, Logo(), {false, "_", missingFolder, OutputFormat::Jpeg}, c.hooks());
    // Here composing works and saving fails, so the name carries its extension.
    EXPECT_EQ(c.events, QStringList({"compose 0 ok", "failed 0 good.jpg"}));
    EXPECT_EQ(result.failures, 1);
    EXPECT_TRUE(result.stopped);
    // The run must not create a missing output folder.
    EXPECT_FALSE(QDir(missingFolder).exists());

    // No folder chosen: each entry fails, nothing lands anywhere.
    Recorder n;
    n.answers = {FailureAnswer::Ignore};
    result = runBatch({good}, {100, 10, 0, 0, 2}, Logo(), {false, "_", "", OutputFormat::Jpeg}, n.hooks());
    EXPECT_EQ(n.events, QStringList({"compose 0 ok", "failed 0 good"}));
    EXPECT_EQ(result.saved, 0);
}

// A damaged photo fails; kept, it is saved, its damage handed to the saved
// hook and counted, with any number of jobs.
TEST(BatchExport, DamagedPhotosAreSavedWithTheirDamageWhenKept)
{
    SandBox box;
    const QString damaged = box.write("damaged.jpg", withScanByte(readFile(corpus("photos/african_elephants.jpg"))));
    const QString good = box.writeImage("good.jpg", solidImage(300, 200, Qt::red), "JPG");
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        // Made anew for each job count, because acceptDamaged is switched on halfway. Kept outside
        // the loop, it would make the second round's refusing run accept the damage.
        ComposeSettings compose{100, 10, 0, 0, 2};
        Recorder refusing;
        refusing.answers = {FailureAnswer::Ignore};
        // The folder name includes the job count. In a reused folder good.jpg would be taken and
        // the expected names would gain a number.
        BatchResult result = runBatch({damaged, good}, compose, Logo(),
                                      {false, "_", box.mkdir(QString("refused%1").arg(jobs)), OutputFormat::Jpeg},
                                      refusing.hooks(), jobs);
        EXPECT_EQ(refusing.events,
                  QStringList({"compose 0 failed", "failed 0 damaged", "compose 1 ok", "saved 1 good.jpg"}));
        EXPECT_EQ(result.damaged, 0);

        compose.acceptDamaged = true;
        // No answers are queued, because with damage accepted neither entry may fail.
        Recorder keeping;
        result =
            runBatch({damaged, good}, compose, Logo(),
                     {false, "_", box.mkdir(QString("kept%1").arg(jobs)), OutputFormat::Jpeg}, keeping.hooks(), jobs);
        EXPECT_EQ(keeping.events,
                  QStringList({"compose 0 ok",
                               "saved 0 damaged.jpg damaged: Corrupt JPEG data: premature end of data segment",
                               "compose 1 ok", "saved 1 good.jpg"}));
        EXPECT_EQ(result.saved, 2);
        // A damaged photo that is kept counts in both saved and damaged; a refused one counts in
        // neither.
        EXPECT_EQ(result.damaged, 1);
    }
}

TEST(BatchExport, StopIsTestedAfterEachEntry)
{
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        SandBox box;
        QStringList photos;
        for (int i = 0; i < 5; ++i)
            photos << box.writeImage(QString("p%1.png").arg(i), solidImage(100, 100, Qt::blue), "PNG");
        int composed = 0;
        BatchHooks hooks;
        hooks.composed = [&](int, const RgbImage *) { ++composed; };
        // Tests for exactly 2, so the hooks must keep step with the saving: if composed were
        // called for a third entry before this test, the run would not stop. With two jobs, p2 may
        // be worked on early but must be neither reported nor written.
        hooks.stopRequested = [&] { return composed == 2; };
        const BatchResult result =
            runBatch(photos, {64, 10, 0, 0, 2}, Logo(), {true, "_", "", OutputFormat::Png}, hooks, jobs);
        EXPECT_EQ(result.saved, 2);
        EXPECT_TRUE(result.stopped);
        EXPECT_TRUE(QFile::exists(box.file("p1_.png")));
        EXPECT_FALSE(QFile::exists(box.file("p2_.png")));
    }
}
