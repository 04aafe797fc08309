/*
 * Runs the batch command inside the test process and judges it from outside, by its exit code, its
 * two output texts and the files it leaves on disk. A test builds a Workspace, fills it with
 * photos and settings, calls run and compares the resulting Outcome and folder listing with what
 * it expects. The expected codes are 0 for a run without failures, 1 when a photo failed and 2 for
 * a usage error. Workspace changes the current folder, which the whole process shares, so tests
 * using it must not run at the same time on several threads.
 */
#include "app/batchcli.h"

#include "pictures/error.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel {
namespace {

using test::corpus;
using test::SandBox;
using test::solidImage;

// The code starts at -1, which no test here expects, so an Outcome that was never filled in cannot
// pass for a finished run.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Asks the image reader for the size without decoding the pixels. A missing or unreadable file
// gives an invalid size of -1 by -1, so the comparisons below fail instead of crashing.
QSize pictureSize(const QString &path)
{
    return QImageReader(path).size();
}

// Every file under folder, as paths relative to it, sorted.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Folders are walked but not listed themselves, and hidden files are left out, so an empty
    // folder made by a test does not show up in the result.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order. Sorting goes by character code, which puts "ocelot.jpg"
    // before "ocelot_.jpg", and the expected lists below must be written in that order.
    files.sort();
    return files;
}

// A sandbox that is also the current folder, where the command looks for Config.ini.
class Workspace {
public:
    // The sandbox member is declared first and so exists before the body enters it; the former
    // folder is noted before the change.
    Workspace() : mPrevious(QDir::currentPath()) { QDir::setCurrent(mBox.path()); }
    // The destructor body runs before the members are destroyed, so the process has left the
    // sandbox folder by the time mBox goes away.
    ~Workspace() { QDir::setCurrent(mPrevious); }

    const SandBox &box() const { return mBox; }
    QString file(const QString &relative) const { return mBox.file(relative); }
    QString copy(const QString &from, const QString &relative) const { return mBox.write(relative, test::readFile(from)); }
    QString ocelot(const QString &relative) const { return copy(corpus("photos/ocelot.jpg"), relative); }

    Outcome run(const QStringList &arguments, bool terminal = false) const
    {
        // Both streams append directly to the strings in outcome, so the texts are complete at the
        // return without a flush.
        Outcome outcome;
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        outcome.code = RunBatchCommand(arguments, out, err, terminal);
        return outcome;
    }

private:
    SandBox mBox;
    QString mPrevious;
};

// Two photos are saved, one is skipped with a message, and the TIFF and the text file found in the
// folder are passed over. A skipped photo does not change the exit code from 0.
TEST(BatchCliTest, FolderTreeIsSavedBesideItsPhotosWithTheDefaultSuffix)
{
    Workspace ws;
    ws.ocelot("tree/ocelot.jpg");
    ws.box().writeImage("tree/nested/deeper/wide.png", solidImage(200, 100, Qt::darkGreen), "PNG");
    ws.copy(corpus("tiff/a6-portrait-vector-srgb.tiff"), "tree/scan.tiff");
    ws.box().writeImage("tree/small.jpg", solidImage(50, 800, Qt::red), "JPG");
    ws.box().write("tree/notes.txt", "not a photo");

    // A photo named again, in another spelling, is listed once.
    const Outcome run = ws.run({"tree", "./tree/nested/../ocelot.jpg"});

    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("\nsaved 2, skipped 1, failed 0\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("saved " + ws.file("tree/ocelot_.jpg") + "\n")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("skipped " + ws.file("tree/small.jpg"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("scan.tiff"));
    // Comparing the full listing also shows that no stray or duplicate output was made, for
    // example by the second spelling of the ocelot path.
    EXPECT_EQ(filesUnder(ws.file("tree")),
              QStringList({"nested/deeper/wide.png", "nested/deeper/wide_.jpg", "notes.txt", "ocelot.jpg",
                           "ocelot_.jpg", "scan.tiff", "small.jpg"}));
    // Without a settings file the maximum side is the default 64.
    EXPECT_EQ(pictureSize(ws.file("tree/ocelot_.jpg")), QSize(64, 49));
    // The longer side of 200 becomes 64, a factor of 0.32, which takes the height from 100 to 32.
    EXPECT_EQ(pictureSize(ws.file("tree/nested/deeper/wide_.jpg")), QSize(64, 32));
}

// Both inputs have the base name x, so they compete for out/x.jpg and the later one must move on
// to x_1.jpg.
TEST(BatchCliTest, SavingIntoAFolderNeverOverwrites)
{
    Workspace ws;
    ws.ocelot("a/x.jpg");
    ws.box().writeImage("b/x.png", solidImage(300, 200, Qt::blue), "PNG");
    ws.box().mkdir("out");

    const Outcome first = ws.run({"--out", "out", "a/x.jpg", "b/x.png"});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"x.jpg", "x_1.jpg"}));
    // Kept for two later checks: the second run must leave x.jpg as it was, and x_2.jpg must match
    // it, which shows that numbers are handed out in argument order.
    const QByteArray firstBytes = test::readFile(ws.file("out/x.jpg"));

    // A second, quiet run takes the next names and prints only the summary.
    const Outcome second = ws.run({"-q", "--out=out", "a/x.jpg", "b/x.png"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "saved 2, skipped 0, failed 0\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"x.jpg", "x_1.jpg", "x_2.jpg", "x_3.jpg"}));
    EXPECT_EQ(test::readFile(ws.file("out/x.jpg")), firstBytes);
    EXPECT_EQ(test::readFile(ws.file("out/x_2.jpg")), firstBytes);
}

TEST(BatchCliTest, SettingsFileIsReadAndOptionsOverrideIt)
{
    struct Case {
        const char *name;
        const char *configIni;   // written as ./Config.ini unless null
        const char *otherIni;    // written as other.ini unless null
        QStringList arguments;   // the photo is appended
        const char *output;      // the one new file expected
        int longSide;
        const char *errContains;
    };
    // "$5A" is 5 * 16 + 10 = 90. The values 10 and -5 are valid integers below the smallest side
    // and come out as 64; loadSettings does not clamp, so the command has to. An explicit suffix
    // wins over a save folder from the settings, and a logo missing from the settings gives a
    // warning while the run still succeeds.
    const Case cases[] = {
        {"defaults", nullptr, nullptr, {}, "ocelot_.jpg", 64, ""},
        {"settings", "[Resize]\nWidthHeight=100\n", nullptr, {}, "ocelot_.jpg", 100, ""},
        {"option over settings", "[Resize]\nWidthHeight=100\n", nullptr, {"--max-side", "80"}, "ocelot_.jpg", 80, ""},
        {"hexadecimal option", nullptr, nullptr, {"--max-side", "$5A"}, "ocelot_.jpg", 90, ""},
        {"clamped option", nullptr, nullptr, {"--max-side", "10"}, "ocelot_.jpg", 64, ""},
        {"clamped setting", "[Resize]\nWidthHeight=-5\n", nullptr, {}, "ocelot_.jpg", 64, ""},
        {"suffix", nullptr, nullptr, {"--suffix", "-web"}, "ocelot-web.jpg", 64, ""},
        {"empty suffix", nullptr, nullptr, {"--suffix", ""}, "ocelot_.jpg", 64, ""},
        {"settings into folder", nullptr, "[Resize]\nWidthHeight=120\n[Save]\nSelfPath=0\nPath=saved\n",
         {"--settings", "other.ini"}, "saved/ocelot.jpg", 120, ""},
        {"suffix over settings folder", nullptr, "[Save]\nSelfPath=0\nPath=saved\n",
         {"--settings", "other.ini", "--suffix", "+"}, "ocelot+.jpg", 64, ""},
        {"missing settings logo", "[Logo]\nFileName=gone.png\n", nullptr, {}, "ocelot_.jpg", 64,
         "warning: cannot load logo gone.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new workspace for each case keeps one case's settings and output from reaching the
        // next.
        Workspace ws;
        ws.ocelot("ocelot.jpg");
        // The folder must exist beforehand, because the command does not create a missing output
        // folder.
        ws.box().mkdir("saved");
        if (c.configIni)
            ws.box().write("Config.ini", c.configIni);
        if (c.otherIni)
            ws.box().write("other.ini", c.otherIni);
        // Taken after all inputs are written, so the one difference after the run is the output
        // file.
        const QStringList before = filesUnder(ws.box().path());

        const Outcome run = ws.run(c.arguments + QStringList{"ocelot.jpg"});

        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.errContains)) << run.err.toStdString();
        QStringList after = before + QStringList{c.output};
        after.sort();
        EXPECT_EQ(filesUnder(ws.box().path()), after) << run.out.toStdString();
        const QSize size = pictureSize(ws.file(c.output));
        EXPECT_EQ(std::max(size.width(), size.height()), c.longSide);
        // The settings file is only read.
        if (c.configIni) {
            EXPECT_EQ(test::readFile(ws.file("Config.ini")), QByteArray(c.configIni));
        }
    }
}

TEST(BatchCliTest, SavedFilesHoldExactlyTheComposedPicture)
{
    Workspace ws;
    const QString photo = ws.ocelot("ocelot.jpg");
    const QString logoPath = corpus("logos/tango-256-emblem-photos.png");
    ws.box().write("Config.ini", "[Resize]\nWidthHeight=300\n[Logo]\nFileName=" + logoPath.toUtf8()
                                     + "\nPosition=3\nZoom=25\nMarginX=7\nMarginY=-4\n");
    // Side and margins repeat the settings file, while zoom 40 and corner 2 come from the options,
    // which must beat the file's 25 and 3.
    ComposeSettings compose;
    compose.maxSide = 300;
    compose.zoom = 40;
    compose.marginX = 7;
    compose.marginY = -4;
    compose.corner = 2;
    // The expectation comes from calling the composer and encoder directly, so comparing bytes
    // relies on the encoder giving the same output for the same picture.
    const RgbImage expected = ComposePicture(photo, compose, Logo::load(logoPath));
    const std::vector<std::uint8_t> jpeg = encodeJpeg(expected);
    const QStringList options{"--corner", "bottom-right", "--logo-size", "40"};

    ASSERT_EQ(ws.run(options + QStringList{"ocelot.jpg"}).code, 0);
    EXPECT_EQ(test::readFile(ws.file("ocelot_.jpg")), QByteArray(reinterpret_cast<const char *>(jpeg.data()), qsizetype(jpeg.size())));

    // PNG output is lossless: the very same pixels.
    ASSERT_EQ(ws.run(options + QStringList{"--png", "ocelot.jpg"}).code, 0);
    QImage png(ws.file("ocelot_.png"));
    ASSERT_FALSE(png.isNull());
    // The loaded PNG may use another pixel layout; three bytes per pixel in red, green, blue order
    // are needed for the byte comparison.
    png = png.convertToFormat(QImage::Format_RGB888);
    // Must stop the test on a mismatch, since the loop would otherwise read beyond the image. Rows
    // are compared one by one because QImage pads its lines to four bytes.
    ASSERT_EQ(png.size(), QSize(expected.width, expected.height));
    for (int y = 0; y < expected.height; ++y)
        ASSERT_EQ(0, memcmp(png.constScanLine(y), expected.row(y), expected.stride())) << "row " << y;

    // Without the logo the picture is the plain fitted photo.
    ASSERT_EQ(ws.run(options + QStringList{"--no-logo", "ocelot.jpg"}).code, 0);
    const std::vector<std::uint8_t> plain = encodeJpeg(ComposePicture(photo, compose, Logo()));
    // The first run already took ocelot_.jpg, so "_1" is added after the suffix. The PNG run met
    // no such clash because its extension differs.
    EXPECT_EQ(test::readFile(ws.file("ocelot__1.jpg")), QByteArray(reinterpret_cast<const char *>(plain.data()), qsizetype(plain.size())));
}

TEST(BatchCliTest, FailedPhotosAreReportedAndTheRunGoesOn)
{
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    // The header is whole, so the probe lists it; the data ends early.
    ws.copy(corpus("jpeg-edge/african_elephants_truncated_file.jpg"), "broken.jpg");

    const Outcome run = ws.run({"broken.jpg", "missing.jpg", "ocelot.jpg"}, true);

    // One failed photo is enough for code 1. The missing photo counts as skipped and is not in the
    // progress total, which is therefore 2 and not 3.
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains("skipped " + ws.file("missing.jpg"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("failed " + ws.file("broken.jpg") + ": ")) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(ws.file("ocelot_.jpg")));
    EXPECT_FALSE(QFile::exists(ws.file("broken_.jpg")));
    // On a terminal the progress is one line redrawn in place, not a line per file.
    EXPECT_TRUE(run.out.contains("\r[####################] 2/2 ocelot.jpg")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("saved /"));
    EXPECT_TRUE(run.out.endsWith("\nsaved 1, skipped 1, failed 1\n")) << run.out.toStdString();

    // An output folder that is not there fails every photo; nothing is created.
    const Outcome intoNowhere = ws.run({"--out", "nowhere", "ocelot.jpg", "broken.jpg"});
    // A missing output folder counts as a failure of each photo, hence 1 and not the usage code 2.
    EXPECT_EQ(intoNowhere.code, 1);
    EXPECT_EQ(intoNowhere.out, "saved 0, skipped 0, failed 2\n");
    EXPECT_EQ(intoNowhere.err.count("failed "), 2);
    EXPECT_FALSE(QFileInfo::exists(ws.file("nowhere")));
}

TEST(BatchCliTest, UsageErrorsStopBeforeAnyWork)
{
    struct Case {
        QStringList arguments;
        const char *message;
    };
    // A logo or settings file named by an option must be readable, unlike a missing logo named in
    // the settings, which is just a warning. loadSettings would quietly give defaults for
    // missing.ini, yet here it is an error; "." exists but is a folder.
    const Case cases[] = {
        {{"--bogus", "ocelot.jpg"}, "unknown option --bogus"},
        {{"--out", "out", "--suffix", "_", "ocelot.jpg"}, "--out and --suffix"},
        {{"--max-side", "abc", "ocelot.jpg"}, "--max-side: not a number"},
        {{"--logo-size", "12x", "ocelot.jpg"}, "--logo-size: not a number"},
        {{"--margins", "5", "ocelot.jpg"}, "--margins"},
        {{"--corner", "middle", "ocelot.jpg"}, "--corner"},
        {{"--corner", "4", "ocelot.jpg"}, "--corner"},
        {{"--jobs", "0", "ocelot.jpg"}, "--jobs"},
        {{"--png=yes", "ocelot.jpg"}, "--png takes no value"},
        {{"ocelot.jpg", "--out"}, "--out needs a value"},
        {{}, "no photo or folder"},
        {{"-q"}, "no photo or folder"},
        {{"--logo", "missing.png", "ocelot.jpg"}, "cannot load logo missing.png"},
        {{"--settings", "missing.ini", "ocelot.jpg"}, "cannot read settings file missing.ini"},
        {{"--settings", ".", "ocelot.jpg"}, "cannot read settings file"},
    };
    // One workspace serves all cases because each must leave the folder as it found it, which the
    // listing check at the end of the loop confirms.
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome run = ws.run(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.startsWith("vindrel-batch: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(filesUnder(ws.box().path()), QStringList{"ocelot.jpg"});
    }
}

TEST(BatchCliTest, HelpAndVersionAnswerWithoutWork)
{
    Workspace ws;
    // The unknown option after --version would be a usage error by itself, so this shows that the
    // version request takes precedence.
    const Outcome version = ws.run({"--version", "--bogus"});
    EXPECT_EQ(version.code, 0);
    // The version macro must expand to a string literal, since it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(version.out, QStringLiteral("vindrel-batch " VINDREL_VERSION "\n"));
    for (const char *help : {"-h", "--help"}) {
        const Outcome run = ws.run({help});
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.out.startsWith("Usage: vindrel-batch [OPTIONS] PATH...")) << run.out.toStdString();
        EXPECT_EQ(run.err, "");
    }
}

} // namespace
} // namespace vindrel
