/*
 * Runs the batch command inside the test process and compares its exit code, the text of its two
 * streams and the files it leaves with what is expected. Most tests go through a Workspace, which
 * makes a fresh sandbox the current folder, so relative paths in arguments and in expected
 * messages mean that sandbox. The current folder belongs to the whole process, so a Workspace has
 * to exist before a path is taken from it. Two tests call runBatch directly because they need its
 * hooks, and the last starts the built program, since it needs another user's rights. Expected
 * pictures are composed and encoded here with the pipeline's own functions and compared byte for
 * byte.
 */
#include "cli/batchcli.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/inputfile.h"
#include "base/pathtext.h"
#include "pipeline/batchexport.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "pipeline/ownoutput.h"
#include "settings/rules.h"
#include "support/damagedjpeg.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include <dirent.h>
#include <stdio.h>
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

using test::corpus;
using test::SandBox;
using test::solidImage;

// What one run left behind. The tests expect 0 for a finished run, 1 when something in it failed
// and 2 when it stopped before any work, so the starting value of -1 cannot be taken for a real
// answer.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// For JPEG and PNG the reader takes the size from the header without decoding the picture. A file
// that is absent or unreadable gives an invalid size, which equals none of the expected ones, so a
// lost output shows as a failed comparison.
QSize pictureSize(const QString &path)
{
    return QImageReader(path).size();
}

// Every file under folder, as paths relative to it, sorted.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden is needed for names that begin with a dot, such as ".../..x.jpg" in the keep-tree
    // test. Links to folders are neither entered nor listed, so a test that cares about such a
    // link must look at it separately.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order. Sorting goes by character code, which the expected lists
    // must follow: '-' comes before '.', and '.' before '_', so "human-web.png", "human.jpg",
    // "human_.jpg".
    files.sort();
    return files;
}

// The names in a folder as the system holds them, decoded without loss.
QStringList rawNames(const QString &folder)
{
    QStringList names;
    // Read with the system's own calls, because the bytes of a name are wanted exactly as stored;
    // decodeFileName then turns them into text that encodeFileName can turn back.
    DIR *dir = opendir(encodeFileName(folder).constData());
    // A folder that cannot be opened gives an empty list, so a test looking for a name in it fails
    // instead of crashing.
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << decodeFileName(name);
    }
    closedir(dir);
    names.sort();
    return names;
}

// The settings a workspace starts with: the smallest side, so that runs are quick.
const QByteArray kWorkspaceSettings = "[Resize]\nWidthHeight=64\n";

// A sandbox that is also the current folder, where the command looks for
// Config.ini, which holds kWorkspaceSettings.
class Workspace {
public:
    // The members are built in the order of their declaration: first the sandbox, then the note of
    // the folder the process was in. Only after both does the body switch folders, so mPrevious
    // holds the folder from before the switch.
    Workspace() : mPrevious(QDir::currentPath())
    {
        QDir::setCurrent(mBox.path());
        mBox.write(QStringLiteral("Config.ini"), kWorkspaceSettings);
    }
    // The body runs before the members are destroyed, so the process has left the sandbox and the
    // files with odd names are gone by the time mBox removes the folder.
    ~Workspace()
    {
        QDir::setCurrent(mPrevious);
        // The sandbox's own removal cannot name files whose names are not UTF-8.
        for (const QString &name : rawNames(mBox.path())) {
            // rawNames lists one level and unlink removes files, not folders, so a test that makes
            // a name which is not UTF-8 has to put that file directly into the sandbox's top
            // folder, as the tests here do.
            if (hasForeignBytes(name))
                ::unlink(encodeFileName(mBox.path() + u'/' + name).constData());
        }
    }

    const SandBox &box() const { return mBox; }
    QString file(const QString &relative) const { return mBox.file(relative); }
    // Copies by content alone. Extended attributes stay behind, and the mark of an output is kept
    // in one, so a copy made here starts without a mark whatever its source carried.
    QString copy(const QString &from, const QString &relative) const
    {
        return mBox.write(relative, test::readFile(from));
    }
    // The usual test photo. Its long side is 1046 pixels, on which the no-enlarge cases rest;
    // fitted to 64 it becomes 64 x 49, and fitted to 100 it becomes 100 x 77.
    QString ocelot(const QString &relative) const { return copy(corpus("photos/ocelot.jpg"), relative); }

    // The arguments come without the program's name, as batchArguments delivers them. A text
    // stream over a string writes straight into that string, so the outcome is complete on return
    // without a flush. This form hands over no standard input; a test that feeds a list through
    // "-" uses runWith.
    Outcome run(const QStringList &arguments, bool terminal = false) const
    {
        Outcome outcome;
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        outcome.code = runBatchCommand(arguments, out, err, terminal);
        return outcome;
    }

    // A run with input on its standard input and the given streams on a terminal.
    Outcome runWith(const QStringList &arguments, const QByteArray &input, bool outTerminal = false,
                    bool errTerminal = false) const
    {
        Outcome outcome;
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        QBuffer in;
        // The data has to be set before the buffer is opened, as QBuffer refuses to change it
        // afterwards. With empty input the command still gets an open device, one that is at its
        // end at once.
        in.setData(input);
        in.open(QIODevice::ReadOnly);
        outcome.code = runBatchCommand(arguments, BatchConsole{out, err, &in, outTerminal, errTerminal});
        return outcome;
    }

private:
    // Declared first and so destroyed last, after the destructor has gone back to the previous
    // folder.
    SandBox mBox;
    QString mPrevious;
};

// Of the five files in the tree two are saved. small.jpg is counted as not-photo because its short
// side, 50, is below the least size of 64, and since it was met in a folder it leaves the exit
// status at 0. The text file and the TIFF are passed over without being counted.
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
    // The line break at the start of the expected text makes sure that the summary is a line of
    // its own and not the tail of another.
    EXPECT_TRUE(run.out.endsWith("\nsaved 2, exists 0, missing 0, not-photo 1, failed 0\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("saved " + ws.file("tree/ocelot_.jpg") + "\n")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("not-photo " + ws.file("tree/small.jpg") + ": smaller than 64 x 64 (50 x 800)"))
        << run.err.toStdString();
    // A file passed over in a folder is not mentioned to the user either, unlike the photo that is
    // too small.
    EXPECT_FALSE(run.err.contains("scan.tiff"));
    EXPECT_EQ(filesUnder(ws.file("tree")),
              QStringList({"nested/deeper/wide.png", "nested/deeper/wide_.jpg", "notes.txt", "ocelot.jpg",
                           "ocelot_.jpg", "scan.tiff", "small.jpg"}));
    EXPECT_EQ(pictureSize(ws.file("tree/ocelot_.jpg")), QSize(64, 49));
    // The 200 x 100 picture scaled to a long side of 64 has a height of 100 * 64 / 200 = 32.
    EXPECT_EQ(pictureSize(ws.file("tree/nested/deeper/wide_.jpg")), QSize(64, 32));
}

TEST(BatchCliTest, SavingIntoAFolderNeverOverwrites)
{
    Workspace ws;
    ws.ocelot("a/x.jpg");
    ws.box().writeImage("b/x.png", solidImage(300, 200, Qt::blue), "PNG");
    ws.box().mkdir("out");

    // Both photos ask for the name x.jpg, because output is JPEG whatever the source was and a
    // file saved into a folder gets no suffix. The second therefore moves on to x_1.jpg.
    const Outcome first = ws.run({"--out", "out", "a/x.jpg", "b/x.png"});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"x.jpg", "x_1.jpg"}));
    const QByteArray firstBytes = test::readFile(ws.file("out/x.jpg"));

    // A second, quiet run takes the next names and prints nothing.
    const Outcome second = ws.run({"-q", "--out=out", "a/x.jpg", "b/x.png"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"x.jpg", "x_1.jpg", "x_2.jpg", "x_3.jpg"}));
    // The first output must be untouched, and x_2.jpg must equal it: the same photo with the same
    // settings gives the same bytes, so a comparison by content tells which photo went into which
    // name.
    EXPECT_EQ(test::readFile(ws.file("out/x.jpg")), firstBytes);
    EXPECT_EQ(test::readFile(ws.file("out/x_2.jpg")), firstBytes);
}

TEST(BatchCliTest, SettingsFileIsReadAndOptionsOverrideIt)
{
    // One run with its settings and options, the single file it should add and the long side of
    // the picture in it.
    struct Case {
        const char *name;
        // With null the Config.ini written by the Workspace stays in place, so the long side is 64
        // unless an option or another file says otherwise.
        const char *configIni; // written as ./Config.ini unless null
        const char *otherIni;  // written as other.ini unless null
        QStringList arguments; // the photo is appended
        const char *output;    // the one new file expected
        int longSide;
        const char *errContains;
    };
    // The rows show which source wins. An option beats the file: 80 over 100. "$5A" is
    // hexadecimal, 5 * 16 + 10 = 90. A setting below the range is raised to its lower end, -5 to
    // 64, where the same kind of value given as an option would be an error. An empty suffix falls
    // back to "_". A suffix given as an option turns saving into a folder back into saving beside
    // the photo.
    const Case cases[] = {
        {"workspace settings", nullptr, nullptr, {}, "ocelot_.jpg", 64, ""},
        {"settings", "[Resize]\nWidthHeight=100\n", nullptr, {}, "ocelot_.jpg", 100, ""},
        {"option over settings", "[Resize]\nWidthHeight=100\n", nullptr, {"--max-side", "80"}, "ocelot_.jpg", 80, ""},
        {"hexadecimal option", nullptr, nullptr, {"--max-side", "$5A"}, "ocelot_.jpg", 90, ""},
        {"clamped setting", "[Resize]\nWidthHeight=-5\n", nullptr, {}, "ocelot_.jpg", 64, ""},
        {"suffix", nullptr, nullptr, {"--suffix", "-web"}, "ocelot-web.jpg", 64, ""},
        {"empty suffix", nullptr, nullptr, {"--suffix", ""}, "ocelot_.jpg", 64, ""},
        {"settings into folder",
         nullptr,
         "[Resize]\nWidthHeight=120\n[Save]\nSelfPath=0\nPath=saved\n",
         {"--settings", "other.ini"},
         "saved/ocelot.jpg",
         120,
         ""},
        {"suffix over settings folder",
         nullptr,
         "[Save]\nSelfPath=0\nPath=saved\n",
         {"--settings", "other.ini", "--suffix", "+"},
         "ocelot+.jpg",
         64,
         ""},
        {"enlarged by default", nullptr, nullptr, {"--max-side", "2000"}, "ocelot_.jpg", 2000, ""},
        {"no-enlarge keeps a smaller photo",
         nullptr,
         nullptr,
         {"--max-side", "2000", "--no-enlarge"},
         "ocelot_.jpg",
         1046,
         ""},
        {"no-enlarge still shrinks", nullptr, nullptr, {"--max-side", "80", "--no-enlarge"}, "ocelot_.jpg", 80, ""},
        {"shrink only from settings",
         "[Resize]\nWidthHeight=2000\nShrinkOnly=1\n",
         nullptr,
         {},
         "ocelot_.jpg",
         1046,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each row. In a shared one the second row would find ocelot_.jpg taken
        // and save under the next free name, so the expected output would not be the new file.
        Workspace ws;
        ws.ocelot("ocelot.jpg");
        // Made for all rows, though two name it. An empty folder does not show in filesUnder, so
        // the rows that leave it unused are not disturbed.
        ws.box().mkdir("saved");
        if (c.configIni)
            ws.box().write("Config.ini", c.configIni);
        if (c.otherIni)
            ws.box().write("other.ini", c.otherIni);
        // Taken after the settings files are written, so that the difference to the list after the
        // run is the output alone. A forgotten temporary file or a second copy would show up as
        // well.
        const QStringList before = filesUnder(ws.box().path());

        const Outcome run = ws.run(c.arguments + QStringList{"ocelot.jpg"});

        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.errContains)) << run.err.toStdString();
        QStringList after = before + QStringList{c.output};
        after.sort();
        EXPECT_EQ(filesUnder(ws.box().path()), after) << run.out.toStdString();
        const QSize size = pictureSize(ws.file(c.output));
        // The long side is compared whichever way the photo lies.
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
    // Position and Zoom here differ on purpose from the options given below, while the margins are
    // set nowhere else. The expected picture then matches only if options replace their own
    // settings and leave the others standing.
    ws.box().write("Config.ini", "[Resize]\nWidthHeight=300\n[Logo]\nFileName=" + logoPath.toUtf8() +
                                     "\nPosition=3\nZoom=25\nMarginX=7\nMarginY=-4\n");
    // Describes the picture the command should make: zoom 40 and place 2, which is bottom-right,
    // from the options, the margins from the file. Fields not set here keep their defaults, so
    // these must agree with what the command uses for keys absent from the file.
    ComposeSettings compose;
    compose.maxSide = 300;
    compose.zoom = 40;
    compose.marginX = 7;
    compose.marginY = -4;
    compose.place = 2;
    const RgbImage expected = composePicture(photo, compose, Logo::load(logoPath));
    const std::vector<std::uint8_t> jpeg = encodeJpeg(expected);
    const QStringList options{"--corner", "bottom-right", "--logo-size", "40"};

    ASSERT_EQ(ws.run(options + QStringList{"ocelot.jpg"}).code, 0);
    EXPECT_EQ(test::readFile(ws.file("ocelot_.jpg")),
              QByteArray(reinterpret_cast<const char *>(jpeg.data()), qsizetype(jpeg.size())));

    // PNG output is lossless: the very same pixels.
    ASSERT_EQ(ws.run(options + QStringList{"--png", "ocelot.jpg"}).code, 0);
    QImage png(ws.file("ocelot_.png"));
    ASSERT_FALSE(png.isNull());
    // The decoder may hand over another pixel layout. Three bytes per pixel in the order red,
    // green, blue are what the rows of the expected picture are compared with.
    png = png.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(png.size(), QSize(expected.width, expected.height));
    // Compared row by row because QImage pads its lines to a multiple of four bytes; one
    // comparison over the whole block could run into the padding.
    for (int y = 0; y < expected.height; ++y)
        ASSERT_EQ(0, memcmp(png.constScanLine(y), expected.row(y), expected.stride())) << "row " << y;

    // Without the logo the picture is the plain fitted photo.
    ASSERT_EQ(ws.run(options + QStringList{"--no-logo", "ocelot.jpg"}).code, 0);
    const std::vector<std::uint8_t> plain = encodeJpeg(composePicture(photo, compose, Logo()));
    // The first run of this test has taken ocelot_.jpg, so the third saves under the next free
    // name: the suffix "_" and then "_1".
    EXPECT_EQ(test::readFile(ws.file("ocelot__1.jpg")),
              QByteArray(reinterpret_cast<const char *>(plain.data()), qsizetype(plain.size())));
}

TEST(BatchCliTest, TheTextLineTakesTheYearOfTheRunAndSaysWhatItsFontLacks)
{
    Workspace ws;
    const QString photo = ws.ocelot("ocelot.jpg");
    // The variable belongs to the whole process and is put back below. A null value means that it
    // was not set at all, which is not the same as set but empty, and decides whether it is
    // removed or written again.
    const QByteArray oldEpoch = qgetenv("SOURCE_DATE_EPOCH");
    // Each call gives its own suffix and so its own output file. The check inside does not end the
    // test when it fails, so the line that restores the variable is still reached.
    const auto runIn = [&](const char *epoch, const QString &text, const QString &suffix) {
        qputenv("SOURCE_DATE_EPOCH", epoch);
        const Outcome run = ws.run({"--max-side", "300", "--text", text, "--suffix", suffix, "ocelot.jpg"});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        return run;
    };
    // This moment is exactly the start of 2025 in UTC, and 0 the start of 1970. A year taken in
    // local time would come out as 2024 or 1969 in any zone west of UTC, and the comparisons below
    // would fail there.
    runIn("1735689600", QStringLiteral("© {year} Фото"), "_a"); // 2025
    runIn("1735689600", QStringLiteral("© 2025 Фото"), "_b");
    runIn("0", QStringLiteral("© {year} Фото"), "_c"); // 1970
    const Outcome lacking = runIn("0", QStringLiteral("© 中"), "_d");
    oldEpoch.isNull() ? qunsetenv("SOURCE_DATE_EPOCH") : qputenv("SOURCE_DATE_EPOCH", oldEpoch);

    // The same year gives the same bytes; the text is the composed one.
    EXPECT_EQ(test::readFile(ws.file("ocelot_a.jpg")), test::readFile(ws.file("ocelot_b.jpg")));
    EXPECT_NE(test::readFile(ws.file("ocelot_a.jpg")), test::readFile(ws.file("ocelot_c.jpg")));
    ComposeSettings compose;
    compose.maxSide = 300;
    compose.text.line = QStringLiteral("© 1970 Фото");
    const std::vector<std::uint8_t> jpeg = encodeJpeg(composePicture(photo, compose, Logo()));
    EXPECT_EQ(test::readFile(ws.file("ocelot_c.jpg")),
              QByteArray(reinterpret_cast<const char *>(jpeg.data()), qsizetype(jpeg.size())));
    // Letters the font has no glyph for are drawn from another font, and the run says so.
    EXPECT_EQ(lacking.err, "warning: the font 'DejaVu Sans' has no glyph for '中'; the text line takes them from "
                           "another font\n");
    EXPECT_TRUE(lacking.out.contains("saved 1,")) << lacking.out.toStdString();
}

TEST(BatchCliTest, FailedPhotosAreReportedAndTheRunGoesOn)
{
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    // The header is whole, so the probe lists it; the data ends early.
    ws.copy(corpus("jpeg-edge/african_elephants_truncated_file.jpg"), "broken.jpg");

    // The broken photo comes before the good one, so the good one being saved proves that the run
    // went on. The last argument puts the output on a terminal, which turns on the progress line.
    const Outcome run = ws.run({"broken.jpg", "missing.jpg", "ocelot.jpg"}, true);

    EXPECT_EQ(run.code, 1);
    // In English, with the reason and the library's words, each path once.
    EXPECT_TRUE(run.err.contains("missing " + ws.file("missing.jpg") + ": no such file or folder\n"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("failed " + ws.file("broken.jpg") + ": cut short (Premature end of JPEG file)\n"))
        << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(ws.file("ocelot_.jpg")));
    EXPECT_FALSE(QFile::exists(ws.file("broken_.jpg")));
    // On a terminal the progress is one line redrawn in place, not a line per file.
    EXPECT_TRUE(run.out.contains("\r[####################] 2/2 ocelot.jpg")) << run.out.toStdString();
    // A line for one file would read "saved " followed by an absolute path, which begins with a
    // slash. The summary has a number there, so it does not match.
    EXPECT_FALSE(run.out.contains("saved /"));
    EXPECT_TRUE(run.out.endsWith("\nsaved 1, exists 0, missing 1, not-photo 0, failed 1\n")) << run.out.toStdString();
}

// All these runs share one workspace. That works because none of them may write anything, which
// the comparison of the file list at the end of each round also checks.
TEST(BatchCliTest, UsageErrorsStopBeforeAnyWork)
{
    struct Case {
        QStringList arguments;
        QString message;
    };
    // Made before the table, because some expected messages are put together from the current
    // folder, and that must already be the sandbox.
    Workspace ws;
    const Case cases[] = {
        {{"--bogus", "ocelot.jpg"}, "unknown option --bogus"},
        {{"--out", "out", "--suffix", "_", "ocelot.jpg"}, "--out and --suffix"},
        {{"--max-side", "abc", "ocelot.jpg"}, "--max-side: not a number"},
        {{"--max-side", "10", "ocelot.jpg"}, "--max-side: 10 is out of range (64 to 8000)"},
        {{"--logo-size", "0", "ocelot.jpg"}, "--logo-size: 0 is out of range (1 to 100)"},
        {{"--report-append", "ocelot.jpg"}, "--report-append needs --report FILE"},
        {{"--report", "-", "--report-append", "ocelot.jpg"}, "--report-append needs --report FILE"},
        {{"--report-relative", "ocelot.jpg"}, "--report-relative needs --report"},
        {{"--logo-size", "12x", "ocelot.jpg"}, "--logo-size: not a number"},
        {{"--margins", "5", "ocelot.jpg"}, "--margins"},
        {{"--corner", "middle", "ocelot.jpg"}, "--corner"},
        {{"--corner", "9", "ocelot.jpg"}, "--corner: not a place: '9'"},
        {{"--margins", "2%,3", "ocelot.jpg"}, "--margins: both margins in pixels or both in percent"},
        {{"--logo-size-of", "short", "ocelot.jpg"}, "--logo-size-of: expected each-side|long-side: 'short'"},
        {{"--text-colour", "white", "ocelot.jpg"}, "--text-colour: not a colour as #RRGGBB: 'white'"},
        {{"--text-size", "0", "ocelot.jpg"}, "--text-size: 0 is out of range (1 to 20)"},
        // A text line is drawn in its own font or not at all.
        {{"--text", "x", "--text-font", "Nowhere Sans", "ocelot.jpg"},
         "--text-font: no font 'Nowhere Sans' is installed (fc-list : family lists those that are)"},
        {{"--settings", "lost-font.ini", "ocelot.jpg"},
         "cannot draw the text line: no font 'Nowhere Sans' is installed (named by lost-font.ini); give "
         "--text-font FAMILY (fc-list : family lists them) or --no-text\n"},
        {{"--jobs", "0", "ocelot.jpg"}, "--jobs"},
        {{"--quality", "0", "ocelot.jpg"}, "--quality: 0 is out of range (1 to 100)"},
        {{"--quality", "101", "ocelot.jpg"}, "--quality: 101 is out of range (1 to 100)"},
        {{"--max-kb", "-1", "ocelot.jpg"}, "--max-kb: -1 is out of range (0 to 999999)"},
        {{"--metadata", "gps", "ocelot.jpg"}, "--metadata: expected none|rights|no-location|all: 'gps'"},
        // A PNG file would lose the author and the rights without a word.
        {{"--png", "--metadata", "rights", "ocelot.jpg"}, "--png files carry no metadata"},
        {{"--png", "--settings", "keeping.ini", "ocelot.jpg"}, "but the settings keep it (all); give --metadata none"},
        {{"--png=yes", "ocelot.jpg"}, "Unexpected value after '--png'"},
        {{"ocelot.jpg", "--out"}, "Missing value after '--out'"},
        {{"--keep-tree", "ocelot.jpg"}, "--keep-tree needs --out"},
        {{"-0", "ocelot.jpg"}, "-0 needs --files-from"},
        {{"--files-from", "missing.txt"}, "cannot read list missing.txt"},
        {{"--report", "nowhere/report.json", "ocelot.jpg"}, "cannot write report nowhere/report.json"},
        {{}, "no photo or folder"},
        {{"-q"}, "no photo or folder"},
        {{"--logo", "missing.png", "ocelot.jpg"}, "cannot load logo missing.png: no such file or folder\n"},
        {{"--logo", "notes.txt", "ocelot.jpg"}, "cannot load logo notes.txt: not a photo"},
        {{"--settings", "missing.ini", "ocelot.jpg"}, "cannot read settings file missing.ini"},
        {{"--settings", ".", "ocelot.jpg"}, "cannot read settings file"},
        // The output folder is checked before any photo is read.
        {{"--out", "nowhere", "ocelot.jpg"},
         "cannot save into " + QDir::currentPath() + "/nowhere: no such file or folder\n"},
        {{"-o", "notes.txt", "ocelot.jpg"}, "cannot save into " + QDir::currentPath() + "/notes.txt: not a folder\n"},
        {{"--settings", "folderless.ini", "ocelot.jpg"}, "no output folder: the settings save into a folder"},
        // A logo the settings name must load too, unless --no-logo.
        {{"--settings", "lost-logo.ini", "ocelot.jpg"},
         "cannot load logo " + QDir::currentPath() +
             "/gone.png (named by lost-logo.ini): no such file or folder; "
             "give --no-logo to run without it\n"},
    };
    ws.ocelot("ocelot.jpg");
    ws.box().write("notes.txt", "not a photo");
    // Asks for saving into a folder without naming one.
    ws.box().write("folderless.ini", "[Save]\nSelfPath=0\n");
    ws.box().write("keeping.ini", "[Resize]\nWidthHeight=64\n[Save]\nMetadata=all\n");
    // The logo's relative path is completed with the folder of the settings file. That folder is
    // the sandbox itself, which is why the expected message shows gone.png below the current
    // folder.
    ws.box().write("lost-logo.ini", "[Logo]\nFileName=gone.png\n");
    ws.box().write("lost-font.ini", "[Text]\nLine=x\nFont=Nowhere Sans\n");
    const QStringList files = filesUnder(ws.box().path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome run = ws.run(c.arguments);
        // The status 2 goes with a message under the program's name on the error stream and
        // nothing on the output stream, so a script reading the output never gets half a result.
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.startsWith("vindrel-batch: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(filesUnder(ws.box().path()), files);
    }
}

// A settings file that is there but cannot be read is named with the reason
// and stops the run, never passed over for the built-in settings.
TEST(BatchCliTest, UnreadableSettingsAreNamed)
{
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    // The name must be free first, as mkfifo fails when something of that name exists.
    QFile::remove(ws.file("Config.ini"));
    // A named pipe exists and may be opened, but is no ordinary file. Plain reading would wait for
    // a writer that never comes, so a command that did not notice the pipe would hang here instead
    // of failing.
    ASSERT_EQ(::mkfifo(encodeFileName(ws.file("Config.ini")).constData(), 0644), 0);
    const Outcome named = ws.run({"--settings", "Config.ini", "ocelot.jpg"});
    EXPECT_EQ(named.code, 2);
    EXPECT_TRUE(named.err.contains("cannot read settings file Config.ini: ")) << named.err.toStdString();

    // The options alone would be enough for a run without any settings file. It must stop all the
    // same, because the file is there. The file the command found by itself is named by its full
    // path, the one given above as it was typed.
    const Outcome found = ws.run({"--max-side", "64", "--out", ws.box().path(), "ocelot.jpg"});
    EXPECT_EQ(found.code, 2);
    EXPECT_TRUE(found.err.contains("cannot read settings file " + ws.file("Config.ini") + ": "))
        << found.err.toStdString();
    EXPECT_EQ(found.out, "");
}

TEST(BatchCliTest, HelpAndVersionAnswerWithoutWork)
{
    Workspace ws;
    // The unknown option would end a run with 2; asking for the version takes precedence over it.
    const Outcome version = ws.run({"--version", "--bogus"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QStringLiteral("vindrel-batch " VINDREL_VERSION "\n"));
    for (const char *help : {"-h", "--help"}) {
        const Outcome run = ws.run({help});
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.out.startsWith("Usage: vindrel-batch [OPTIONS] PATH...")) << run.out.toStdString();
        EXPECT_EQ(run.err, "");
    }
}

// Every line of a report, parsed.
QList<QJsonObject> reportLines(const QByteArray &text)
{
    QList<QJsonObject> lines;
    // The text ends with a line break, so the last piece of the split is empty and is skipped.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line that does not parse is reported here and still adds an empty object, so the
        // number of lines stays right and later checks point to the line at fault.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        lines << document.object();
    }
    return lines;
}

TEST(BatchCliTest, HelpShowsTheDefaultsThisRunWouldUse)
{
    Workspace ws;
    // Values that differ from the built-in ones, so that a default shown in the help must have
    // come from this file. Some are translated on the way: Position=2 shows as bottom-right,
    // SizeOf=1 as long-side, the text's Place=4 as top, and the colour in capitals.
    ws.box().write("Config.ini", "[Resize]\nWidthHeight=100\n[Logo]\nPosition=2\nZoom=30\nMarginX=-5\nMarginY=7\n"
                                 "SizeOf=1\nOpacity=40\n[Save]\nSelfPath=0\nPath=/srv/web\n"
                                 "[Text]\nLine=© {year}\nSize=5\nColour=#ff8000\nPlace=4\n");
    // Above the upper end of the range, 64 to 8000, so the help must show 8000.
    ws.box().write("other.ini", "[Resize]\nWidthHeight=9000\n");

    const Outcome local = ws.run({"--help"});
    EXPECT_EQ(local.code, 0);
    for (const char *shown : {"(default: 100)",
                              "(default: bottom-right)",
                              "(default: -5,7)",
                              "(default: 30)",
                              "(default: /srv/web)",
                              "--skip-existing",
                              "--keep-tree",
                              "--files-from",
                              "--report",
                              "-0, --null",
                              "Exit status:",
                              "Examples:",
                              "--files-from -",
                              "(default: long-side)",
                              "(default: 40)",
                              "(default: '© {year}')",
                              "(default: 5)",
                              "(default: #FF8000)",
                              "(default: top)",
                              "(default: 2%,2%)",
                              "(default: DejaVu Sans)"}) {
        SCOPED_TRACE(shown);
        // As read, whichever line breaks the help puts in.
        EXPECT_TRUE(local.out.simplified().contains(QString::fromUtf8(shown))) << local.out.toStdString();
    }
    EXPECT_TRUE(local.out.contains("(default: " + ws.file("Config.ini") + ")")) << local.out.toStdString();
    // Counted from the heading "Examples:" on, since the usage line above it also holds the
    // program's name.
    EXPECT_EQ(local.out.mid(local.out.indexOf("Examples:")).count("vindrel-batch "), 3) << "three examples";

    // The defaults come from the settings file the line names, clamped as a run clamps them.
    const Outcome other = ws.run({"--settings", "other.ini", "-h"});
    EXPECT_TRUE(other.out.contains("(default: 8000)")) << other.out.toStdString();
    EXPECT_TRUE(other.out.contains("(default: none, beside each photo)")) << other.out.toStdString();
    // A folder without Config.ini. The Workspace goes back to the folder from before the test in
    // any case, so this switch needs no undoing.
    QDir::setCurrent(ws.box().mkdir("empty"));
    const Outcome none = ws.run({"--help"});
    EXPECT_TRUE(none.out.contains("(default: none found: give --max-side)")) << none.out.toStdString();
    EXPECT_TRUE(none.out.contains("(default: none without a")) << none.out.toStdString();
}

TEST(BatchCliTest, OnATerminalTheRunSaysWhichSettingsFileItRead)
{
    struct Case {
        const char *name;
        bool withConfig;
        QStringList options;
        bool errTerminal;
        QString expected; // "" when nothing is to be said
    };
    // Stands before the table because the expected texts hold paths in this sandbox.
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    ws.box().write("other.ini", "[Resize]\nWidthHeight=80\n");
    const Case cases[] = {
        {"found", true, {}, true, "vindrel-batch: settings from " + ws.file("Config.ini") + "\n"},
        {"named",
         false,
         {"--settings", "other.ini"},
         true,
         "vindrel-batch: settings from " + ws.file("other.ini") + "\n"},
        {"none",
         false,
         {"--max-side", "64"},
         true,
         "vindrel-batch: no Config.ini in " + ws.box().path() + "; the built-in settings with the options given\n"},
        {"quiet", true, {"-q"}, true, ""},
        {"not a terminal", true, {}, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed in each round, as the Workspace or an earlier round may have left one; the rows
        // without a settings file depend on its absence.
        QFile::remove(ws.file("Config.ini"));
        if (c.withConfig)
            ws.box().write("Config.ini", "[Resize]\nWidthHeight=90\n");
        // The row's name serves as the suffix, so the runs in this shared folder do not compete
        // for one output name: "found" saves ocelotfound.jpg. The output stream is not a terminal
        // here, so the message depends on the error stream alone.
        const Outcome run =
            ws.runWith(c.options + QStringList{"--suffix", c.name, "ocelot.jpg"}, {}, false, c.errTerminal);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        // Both wordings of the message hold the word once, so the count shows that it is said a
        // single time, and a count of 0 that nothing was said.
        EXPECT_EQ(run.err.count("settings"), c.expected.isEmpty() ? 0 : 1) << run.err.toStdString();
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(run.err.startsWith(c.expected)) << run.err.toStdString();
        }
    }
}

TEST(BatchCliTest, NamesThatAreNotUtf8AreKeptOrNamedAndCounted)
{
    // A CP1251 name: "Фото.jpg" as an old archive holds it.
    const QByteArray cp1251("\xD4\xEE\xF2\xEE.jpg");
    // Built as the system passes it to a program, with the program's own name first.
    // batchArguments leaves that out, so three entries become two.
    const char *argv[] = {"vindrel-batch", "--out", cp1251.constData()};
    const QStringList arguments = batchArguments(3, argv);
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(encodeFileName(arguments[1]), cp1251);

    Workspace ws;
    const QString photo = ws.box().path() + u'/' + decodeFileName(cp1251);
    ASSERT_TRUE(QFile::copy(corpus("photos/ocelot.jpg"), ws.file("plain.jpg")));
    // Copied under a plain name first and then renamed by the system call, which takes the raw
    // bytes of the new name.
    ASSERT_EQ(::rename(encodeFileName(ws.file("plain.jpg")).constData(), encodeFileName(photo).constData()), 0);

    const Outcome run = ws.run({decodeFileName(cp1251)});
    SCOPED_TRACE(run.err.toStdString());
    // Saved under a name made of the same bytes, or named in the skipped list
    // and counted in the exit status; never dropped without a word.
    if (run.code == 0) {
        EXPECT_TRUE(rawNames(ws.box().path()).contains(decodeFileName("\xD4\xEE\xF2\xEE_.jpg")));
        EXPECT_TRUE(run.out.endsWith("saved 1, exists 0, missing 0, not-photo 0, failed 0\n"));
    } else {
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(run.err.contains(displayFileName(photo) + ": "));
        EXPECT_TRUE(run.out.startsWith("saved 0, "));
    }
}

TEST(BatchCliTest, PathsGivenDirectlyThatAreNoPhotosMakeTheRunFail)
{
    struct Case {
        const char *path;
        int code;
        // Split at ": " into status and reason, between which the full path is put: "missing: no
        // such file or folder" becomes "missing", the path, a colon and the reason. A reason may
        // therefore not contain ": " itself. Null leaves the messages unchecked.
        const char *line; // "STATUS: REASON"
    };
    // Naming a file that is absent or no picture fails the run, and fake.jpg shows that the
    // content decides, not the extension. A real picture that is merely too small does not fail
    // it, and neither do such files when they are met in a folder.
    const Case cases[] = {
        {"missing.jpg", 1, "missing: no such file or folder"},
        {"notes.txt", 1, "not-photo: not a photo"},
        {"fake.jpg", 1, "not-photo: not a photo"},
        {"small.jpg", 0, "not-photo: smaller than 64 x 64 (50 x 800)"},
        {"tree", 0, nullptr}, // in a folder only photos are looked at
    };
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    ws.box().write("notes.txt", "not a photo");
    ws.box().write("fake.jpg", "not a photo either");
    ws.box().writeImage("small.jpg", solidImage(50, 800, Qt::red), "JPG");
    ws.box().write("tree/notes.txt", "not a photo");
    ws.box().writeImage("tree/small.jpg", solidImage(50, 800, Qt::red), "JPG");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome run = ws.run({"--out", ws.box().mkdir("out"), c.path, "ocelot.jpg"});
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        if (c.line) {
            const QStringList parts = QString::fromUtf8(c.line).split(QStringLiteral(": "));
            EXPECT_TRUE(run.err.contains(QStringLiteral("%1 %2: %3\n").arg(parts[0], ws.file(c.path), parts[1])))
                << run.err.toStdString();
        }
        // The good photo beside the doubtful one must be saved in each row. As the rows share the
        // output folder it gets a new name each time, so the count is checked and not the name.
        EXPECT_TRUE(run.out.contains("saved 1, ")) << run.out.toStdString();
    }
}

TEST(BatchCliTest, SkipExistingFinishesAnInterruptedRunWithoutCopies)
{
    Workspace ws;
    ws.ocelot("a/one.jpg");
    ws.ocelot("a/two.jpg");
    ws.ocelot("a/three.jpg");
    ws.box().mkdir("out");
    // An earlier run saved one photo before it was stopped.
    ASSERT_EQ(ws.run({"-q", "--out", "out", "a/one.jpg"}).code, 0);
    const QByteArray earlier = test::readFile(ws.file("out/one.jpg"));

    const Outcome rerun = ws.run({"--skip-existing", "--out", "out", "a"});
    EXPECT_EQ(rerun.code, 0) << rerun.err.toStdString();
    EXPECT_TRUE(rerun.err.contains("exists " + ws.file("a/one.jpg") + ": saved already as " + ws.file("out/one.jpg")))
        << rerun.err.toStdString();
    EXPECT_TRUE(rerun.out.endsWith("saved 2, exists 1, missing 0, not-photo 0, failed 0\n")) << rerun.out.toStdString();
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"one.jpg", "three.jpg", "two.jpg"}));
    // The earlier output must still hold its old bytes, which shows that the photo was skipped and
    // not saved again over it.
    EXPECT_EQ(test::readFile(ws.file("out/one.jpg")), earlier);

    // Without the option the Part's rule stands: a copy under the next name.
    EXPECT_EQ(ws.run({"-q", "--out", "out", "a/one.jpg"}).code, 0);
    EXPECT_TRUE(QFile::exists(ws.file("out/one_1.jpg")));
}

// Writes bytes as an output made from photo would be: with the photo's mark.
QString writeOutputOf(const Workspace &ws, const QString &relative, const QByteArray &bytes, const QString &photo)
{
    const QString path = ws.box().write(relative, bytes);
    // The mark is derived from the photo and ties the output to it. With b.jpg's mark the file
    // counts as b.jpg's output and the photo is skipped; without it the same bytes under the same
    // name are someone else's file, and the photo takes b_1.jpg.
    const QByteArray mark = sourceMarkOf(InputFile(photo));
    // The mark is kept in an extended attribute. On a file system without them the call fails, and
    // this check says so before the later ones go wrong for no visible reason.
    EXPECT_EQ(
        ::setxattr(encodeFileName(path).constData(), kOutputMarkAttribute, mark.constData(), size_t(mark.size()), 0),
        0);
    return path;
}

// Calls runBatch directly, because the file has to appear in the middle of the run, which can only
// be arranged from a hook. It is written once b.jpg is composed, so a run that looked for existing
// outputs just once at its start would not see it.
TEST(BatchCliTest, SkipExistingIsDecidedWhenEachPhotoIsSaved)
{
    Workspace ws;
    const QStringList photos{ws.ocelot("a.jpg"), ws.box().writeImage("b.jpg", solidImage(300, 200, Qt::blue), "JPG"),
                             ws.ocelot("c.jpg")};
    const QString out = ws.box().mkdir("out");
    OutputSettings output;
    output.besideSource = false;
    output.folder = out;
    output.skipExisting = true;
    ComposeSettings compose;
    const struct {
        const char *name;
        bool fromB; // the file that appears is an output of b.jpg, not someone else's
        QStringList saved, skipped, files;
    } cases[] = {
        {"another worker saved it", true, {"a.jpg", "c.jpg"}, {"b.jpg b.jpg"}, {"a.jpg", "b.jpg", "c.jpg"}},
        {"someone else's file", false, {"a.jpg", "b_1.jpg", "c.jpg"}, {}, {"a.jpg", "b.jpg", "b_1.jpg", "c.jpg"}},
    };
    for (const auto &c : cases) {
        // One worker and several must come to the same result.
        for (int jobs : {1, 3}) {
            SCOPED_TRACE(c.name + std::to_string(jobs));
            QStringList saved, skipped;
            BatchHooks hooks;
            // The file appears while the run is on its way to b.jpg.
            hooks.composed = [&](int index, RgbImage *) {
                // The index is the photo's place in the list, so 1 stands for b.jpg.
                if (index == 1 && c.fromB)
                    writeOutputOf(ws, "out/b.jpg", "another worker's", photos[1]);
                else if (index == 1)
                    ws.box().write("out/b.jpg", "another worker's");
            };
            // The names are added without a lock and compared in order. With three workers as with
            // one, the hooks must therefore be called one at a time and in the order of the
            // photos.
            hooks.saved = [&](int, const QString &name, const QString &) { saved << fileNameOf(name); };
            hooks.skipped = [&](int index, const QString &name) {
                skipped << fileNameOf(photos[index]) + " " + fileNameOf(name);
            };
            // The four rounds share the folder. An output left by the round before would be found
            // at once, and the case of a file appearing on the way would not be tested.
            for (const QString &name : QDir(out).entryList(QDir::Files))
                QFile::remove(out + u'/' + name);
            const BatchResult result = runBatch(photos, compose, Logo(), output, hooks, jobs);
            EXPECT_EQ(result.failures, 0);
            EXPECT_EQ(saved, c.saved);
            EXPECT_EQ(skipped, c.skipped);
            // Whoever made the file, its content stays as it was.
            EXPECT_EQ(test::readFile(out + "/b.jpg"), "another worker's");
            EXPECT_EQ(filesUnder(out), c.files);
        }
    }
}

// A re-run spends no decode on a photo whose output is there already.
TEST(BatchCliTest, SkipExistingDoesNotComposeWhatIsSavedAlready)
{
    Workspace ws;
    const QStringList photos{ws.ocelot("a.jpg"), ws.ocelot("b.jpg")};
    const QString out = ws.box().mkdir("out");
    writeOutputOf(ws, "out/a.jpg", "saved by an earlier run", photos[0]);
    OutputSettings output;
    output.besideSource = false;
    output.folder = out;
    output.skipExisting = true;
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        // Without this the second round would find b.jpg saved by the first, and nothing would be
        // left to compose. a.jpg stays, as it is the output to be found.
        QFile::remove(out + "/b.jpg");
        QList<int> composed;
        BatchHooks hooks;
        hooks.composed = [&](int index, RgbImage *) { composed << index; };
        const BatchResult result = runBatch(photos, ComposeSettings(), Logo(), output, hooks, jobs);
        EXPECT_EQ(result.saved, 1);
        EXPECT_EQ(result.skipped, 1);
        // Only the second photo, index 1, may be composed. The first is counted as skipped without
        // having reached this hook.
        EXPECT_EQ(composed, QList<int>{1});
        EXPECT_EQ(test::readFile(out + "/a.jpg"), "saved by an earlier run");
    }
}

TEST(BatchCliTest, ListsFromFilesOrStandardInputKeepEveryName)
{
    Workspace ws;
    const QString lineBreak = ws.ocelot("odd\nname.jpg");
    ws.ocelot("dir/plain photo.jpg");
    ws.ocelot("tree/inside.jpg");
    // Names separated by a zero byte, which no file name can contain. The first name holds a line
    // break and could not be passed in a list of lines.
    const QByteArray nulList = encodeFileName(lineBreak) + '\0' + "dir/plain photo.jpg" + '\0' + "tree" + '\0';
    // Holds a Windows line ending, an empty line and a plain line ending. Two names must come out
    // of it, the first without its carriage return.
    ws.box().write("list.txt", "dir/plain photo.jpg\r\n\ntree\n");
    struct Case {
        const char *name;
        QStringList arguments;
        QByteArray input;
        QStringList saved;
    };
    const Case cases[] = {
        {"NUL-separated on standard input",
         {"-0", "--files-from", "-"},
         nulList,
         {"dir/plain photo_.jpg", "odd\nname_.jpg", "tree/inside_.jpg"}},
        {"lines in a file", {"--files-from", "list.txt"}, {}, {"dir/plain photo_.jpg", "tree/inside_.jpg"}},
        {"list and arguments",
         {"--files-from=list.txt", "odd\nname.jpg"},
         {},
         {"dir/plain photo_.jpg", "odd\nname_.jpg", "tree/inside_.jpg"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = filesUnder(ws.box().path());
        const Outcome run = ws.runWith(c.arguments, c.input);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        // The outputs are removed after the check, so the next row meets the same files and the
        // same free names. What remains must equal the list from before, which rules out any
        // further output.
        for (const QString &file : c.saved) {
            EXPECT_TRUE(QFile::exists(ws.file(file))) << file.toStdString();
            QFile::remove(ws.file(file));
        }
        EXPECT_EQ(filesUnder(ws.box().path()), before);
    }
    // A missing name in a list is a failure of the run, like a missing argument.
    const Outcome missing = ws.runWith({"--files-from", "-", "-q"}, "dir/plain photo.jpg\ngone.jpg\n");
    EXPECT_EQ(missing.code, 1);
    // The quiet option silences a run that succeeds. One with a failure still prints its summary.
    EXPECT_EQ(missing.out, "saved 1, exists 0, missing 1, not-photo 0, failed 0\n");
}

TEST(BatchCliTest, ReportsHoldOneJsonLinePerPhoto)
{
    Workspace ws;
    ws.ocelot("ok.jpg");
    ws.copy(corpus("jpeg-edge/african_elephants_truncated_file.jpg"), "broken.jpg");
    const QByteArray foreign("\xCF\xF0\xE8\xE2\xE5\xF2.jpg"); // CP1251
    // An empty settings file is not the same as none: the run goes on with built-in values,
    // whereas without the file and without a maximum side it stops with status 2.
    ws.box().write("Config.ini", "");
    ws.box().mkdir("out");
    // Saves the output that the next run is to find, so that one of its four photos ends as
    // "exists".
    ws.run({"-q", "--out", "out", "ok.jpg"});

    const Outcome toFile = ws.run({"--skip-existing", "--out", "out", "--report", "report.json", "ok.jpg", "broken.jpg",
                                   "missing.jpg", decodeFileName(foreign)});
    // Two are missing: missing.jpg and the name in CP1251, which was never written to disk and
    // only tests how the report spells it.
    EXPECT_EQ(toFile.code, 1);
    // The lines for people stay as they are.
    EXPECT_TRUE(toFile.out.endsWith("saved 0, exists 1, missing 2, not-photo 0, failed 1\n"))
        << toFile.out.toStdString();
    const QList<QJsonObject> lines = reportLines(test::readFile(ws.file("report.json")));
    ASSERT_EQ(lines.size(), 4);
    // Looked up by file name, so the checks do not depend on the order of the lines.
    QHash<QString, QJsonObject> bySource;
    for (const QJsonObject &line : lines)
        bySource.insert(fileNameOf(line["source"].toString()), line);
    const QJsonObject ok = bySource["ok.jpg"];
    EXPECT_EQ(ok["status"].toString(), "exists");
    EXPECT_EQ(ok["output"].toString(), ws.file("out/ok.jpg"));
    EXPECT_EQ(ok["reason"].toString(), "");
    EXPECT_EQ(ok["reason_code"].toString(), "");
    EXPECT_EQ(bySource["broken.jpg"]["status"].toString(), "failed");
    EXPECT_TRUE(bySource["broken.jpg"]["output"].isNull());
    EXPECT_EQ(bySource["broken.jpg"]["reason"].toString(), "cut short (Premature end of JPEG file)");
    EXPECT_EQ(bySource["broken.jpg"]["reason_code"].toString(), "cut-short");
    EXPECT_EQ(bySource["missing.jpg"]["status"].toString(), "missing");
    EXPECT_EQ(bySource["missing.jpg"]["reason"].toString(), "no such file or folder");
    EXPECT_EQ(bySource["missing.jpg"]["reason_code"].toString(), "missing");
    // A name that is not UTF-8: readable text, and its exact bytes in base64.
    const QJsonObject odd = bySource[displayFileName(decodeFileName(foreign))];
    EXPECT_EQ(QByteArray::fromBase64(odd["source_base64"].toString().toLatin1()),
              encodeFileName(ws.file(decodeFileName(foreign))));
    EXPECT_FALSE(ok.contains("source_base64"));

    // "-": the report on standard output, the lines for people on standard error.
    const Outcome toOut = ws.run({"--out", "out", "--report", "-", "ok.jpg"});
    EXPECT_EQ(toOut.code, 0);
    const QList<QJsonObject> outLines = reportLines(toOut.out.toUtf8());
    ASSERT_EQ(outLines.size(), 1);
    EXPECT_EQ(outLines[0]["status"].toString(), "saved");
    // Run without skipping, so the photo is saved again under the next free name.
    EXPECT_EQ(outLines[0]["output"].toString(), ws.file("out/ok_1.jpg"));
    EXPECT_TRUE(toOut.err.contains("saved " + ws.file("out/ok_1.jpg") + "\n")) << toOut.err.toStdString();
    EXPECT_TRUE(toOut.err.endsWith("saved 1, exists 0, missing 0, not-photo 0, failed 0\n")) << toOut.err.toStdString();
}

// A damaged photo fails; kept (--accept-damaged, or AcceptDamaged=1 in the
// settings file), it is saved and its report line names the damage.
TEST(BatchCliTest, DamagedPhotosFailUnlessKeptAndThenTheReportNamesTheDamage)
{
    Workspace ws;
    ws.box().write("damaged.jpg", test::withScanByte(test::readFile(corpus("photos/african_elephants.jpg"))));
    ws.ocelot("ok.jpg");
    ws.box().mkdir("out");
    // The words of the JPEG library, which the report puts in brackets after the command's own
    // reason.
    const QString corrupt = QStringLiteral("Corrupt JPEG data: premature end of data segment");

    ws.box().write("Config.ini", "");
    const Outcome refused = ws.run({"-q", "--out", "out", "--report", "refused.json", "damaged.jpg", "ok.jpg"});
    EXPECT_EQ(refused.code, 1);
    QList<QJsonObject> lines = reportLines(test::readFile(ws.file("refused.json")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["status"].toString(), "failed");
    EXPECT_EQ(lines[0]["reason"].toString(), "damaged (" + corrupt + ")");
    EXPECT_EQ(lines[0]["reason_code"].toString(), "damaged");
    EXPECT_EQ(lines[1]["status"].toString(), "saved");

    // The two ways to keep damaged photos, each tried without the other: the option with empty
    // settings, and the setting without an option.
    const struct {
        const char *settings;
        QStringList options;
    } kept[] = {{"", {"--accept-damaged"}}, {"[Save]\nAcceptDamaged=1\n", {}}};
    for (const auto &k : kept) {
        SCOPED_TRACE(k.settings);
        ws.box().write("Config.ini", k.settings);
        const Outcome run =
            ws.run(k.options + QStringList{"--out", "out", "--report", "kept.json", "damaged.jpg", "ok.jpg"});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        // People are told too.
        EXPECT_TRUE(run.err.contains("note: " + ws.file("damaged.jpg") + " saved damaged (" + corrupt + ")\n"))
            << run.err.toStdString();
        lines = reportLines(test::readFile(ws.file("kept.json")));
        // Both rounds write kept.json. Without the append option the report is replaced, so the
        // second round again finds two lines and not four.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0]["status"].toString(), "saved");
        EXPECT_EQ(lines[0]["reason"].toString(), "damaged (" + corrupt + ")");
        EXPECT_EQ(lines[0]["reason_code"].toString(), "damaged");
        // The path is taken from the report, because the output's name changes from round to round
        // as the earlier ones are taken.
        EXPECT_TRUE(QFile::exists(lines[0]["output"].toString()));
        EXPECT_EQ(lines[1]["status"].toString(), "saved");
        EXPECT_EQ(lines[1]["reason"].toString(), "");
        EXPECT_EQ(lines[1]["reason_code"].toString(), "");
    }
}

// A saved line says what was written; a photo that cannot fit the cap fails
// with its own reason and nothing is written for it.
TEST(BatchCliTest, ReportsSayWhatWasWrittenAndWhatDidNotFit)
{
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    ws.copy(corpus("photos/human.jpg"), "human.jpg");
    ws.box().write("Config.ini", "");
    // The size limit lies below what quality 90 gives for these photos at a side of 1000, so the
    // command has to lower the quality to make them fit.
    const Outcome run = ws.run({"--max-side", "1000", "--max-kb", "60", "--quality", "90", "--progressive", "--report",
                                "report.json", "ocelot.jpg", "human.jpg"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    const QList<QJsonObject> lines = reportLines(test::readFile(ws.file("report.json")));
    ASSERT_EQ(lines.size(), 2);
    for (const QJsonObject &line : lines) {
        SCOPED_TRACE(line["source"].toString().toStdString());
        const QString output = line["output"].toString();
        EXPECT_EQ(line["status"].toString(), "saved");
        // The report's figures are checked against the file on disk. The limit counts in units of
        // 1024 bytes, so 60 allows 61440.
        EXPECT_EQ(line["bytes"].toInteger(), QFileInfo(output).size());
        EXPECT_LE(line["bytes"].toInteger(), 60 * 1024);
        EXPECT_EQ(QSize(line["width"].toInt(), line["height"].toInt()), pictureSize(output));
        EXPECT_EQ(std::max(line["width"].toInt(), line["height"].toInt()), 1000);
        EXPECT_GE(line["quality"].toInt(), 30);
        // Below the 90 asked for, which proves that the limit had an effect and that the report
        // gives the quality used, not the one requested.
        EXPECT_LT(line["quality"].toInt(), 90);
    }
    // PNG files have no quality.
    const Outcome png = ws.run({"--max-side", "64", "--png", "--report", "-", "ocelot.jpg"});
    EXPECT_EQ(png.code, 0) << png.err.toStdString();
    const QList<QJsonObject> pngLines = reportLines(png.out.toUtf8());
    ASSERT_EQ(pngLines.size(), 1);
    // The key must be there and hold null; a key left out would read as undefined, which is not
    // null. For a failed photo below it is the other way round: "bytes" does not appear at all.
    EXPECT_TRUE(pngLines[0]["quality"].isNull());
    EXPECT_GT(pngLines[0]["bytes"].toInteger(), 0);

    const QStringList before = filesUnder(ws.box().path());
    // 5120 bytes are too few for this photo at a side of 1000. The run may then not go below its
    // lowest quality or save a file that is too large; it fails the photo.
    const Outcome tooSmall = ws.run({"--max-side", "1000", "--max-kb", "5", "--report", "-", "ocelot.jpg"});
    EXPECT_EQ(tooSmall.code, 1);
    const QList<QJsonObject> failed = reportLines(tooSmall.out.toUtf8());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]["status"].toString(), "failed");
    EXPECT_EQ(failed[0]["reason_code"].toString(), "too-large-for-cap");
    EXPECT_TRUE(failed[0]["reason"].toString().startsWith("does not fit the size cap ("))
        << failed[0]["reason"].toString().toStdString();
    EXPECT_FALSE(failed[0].contains("bytes"));
    EXPECT_TRUE(tooSmall.err.contains("failed, 1") || tooSmall.err.contains("failed 1")) << tooSmall.err.toStdString();
    // The list includes hidden files, so it would also show an attempt that was left lying about.
    // The report went to standard output and adds no file of its own.
    EXPECT_EQ(filesUnder(ws.box().path()), before);
}

TEST(BatchCliTest, KeepTreeSavesBelowTheOutputFolderOnly)
{
    Workspace ws;
    const QString outside = ws.box().mkdir("outside");
    ws.ocelot("tree/top.jpg");
    ws.ocelot("tree/sub/deeper/deep.jpg");
    ws.ocelot("tree/.../..x.jpg"); // names made of dots, not ".." parts
    ws.ocelot("tree/trap/caught.jpg");
    ws.ocelot("elsewhere/far.jpg");
    ws.ocelot("direct.jpg");
    // A link in the tree to a folder outside it: its photos land inside DIR.
    ASSERT_TRUE(QFile::link(ws.file("elsewhere"), ws.file("tree/linked")));
    const QString out = ws.box().mkdir("out");
    // A link already in DIR where the tree has a folder: refused, never followed.
    ASSERT_TRUE(QFile::link(outside, ws.file("out/trap")));
    // A file where the tree has a folder: refused too.
    ws.box().write("out/sub", "a file");

    // Two of the six photos fail: caught.jpg because of the link and deep.jpg because of the file
    // in the place of its folder. A photo named directly lands at the top of the output folder,
    // whatever path was typed for it.
    const Outcome run = ws.run({"--out", "out", "--keep-tree", "tree", "tree/../direct.jpg"});
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    // "sub" is the plain file written above, still there. The link "trap" leads to a folder and is
    // not listed, so it is checked on its own below.
    EXPECT_EQ(filesUnder(out), QStringList({".../..x.jpg", "direct.jpg", "linked/far.jpg", "sub", "top.jpg"}));
    EXPECT_EQ(filesUnder(outside), QStringList());
    EXPECT_TRUE(QFileInfo(ws.file("out/trap")).isSymLink());
    EXPECT_TRUE(run.err.contains("failed " + ws.file("tree/trap/caught.jpg") + ": refused output folder " +
                                 ws.file("out/trap") + ": it is a link or not a folder"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("failed " + ws.file("tree/sub/deeper/deep.jpg") + ": refused output folder "))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("saved 4, exists 0, missing 0, not-photo 0, failed 2\n")) << run.out.toStdString();
}

// A photo that fails under a name that is not UTF-8 (CP1251 here): its report
// line is valid UTF-8 JSON that shows the name as a person reads it, and the
// failure line names the photo once.
TEST(BatchCliTest, AFailingPhotoWithAForeignNameKeepsTheReportValid)
{
    Workspace ws;
    // Joined as bytes and decoded afterwards, so the name has the same form in memory as one the
    // command reads for itself.
    const QString photo = decodeFileName(encodeFileName(ws.file("")) + "\xCF\xF0\xE8\xE2\xE5\xF2.jpg");
    {
        const QByteArray broken = test::readFile(corpus("jpeg-edge/african_elephants_truncated_file.jpg"));
        QFile file;
        // Opened through fopen, which takes the raw bytes of the name. The file is closed, and its
        // content written out, when the block ends; without the block the command could read it
        // while part was still in the buffer.
        ASSERT_TRUE(file.open(::fopen(encodeFileName(photo).constData(), "wb"), QIODevice::WriteOnly,
                              QFileDevice::AutoCloseHandle));
        ASSERT_EQ(file.write(broken), broken.size());
    }

    const Outcome run = ws.run({"--report", "report.json", photo});

    EXPECT_EQ(run.code, 1);
    const QByteArray bytes = test::readFile(ws.file("report.json"));
    // Stateless, so that a sequence cut off at the end of the text counts as an error and is not
    // held back for input still to come.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    EXPECT_FALSE(utf8.hasError()) << bytes.toStdString();
    const QList<QJsonObject> lines = reportLines(bytes);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["status"].toString(), "failed");
    const QString shown = displayFileName(photo);
    EXPECT_EQ(lines[0]["source"].toString(), shown) << text.toStdString();
    // No lone surrogate, raw or escaped: strict JSON parsers refuse them.
    EXPECT_FALSE(lines[0]["reason"].toString().contains(QChar(0xDCCF)));
    // The name's first byte, CF, is held in memory as the lone surrogate U+DCCF, that is DC00 +
    // CF. Written as an escape it would begin with these characters, as would any other byte from
    // 80 to FF.
    EXPECT_FALSE(bytes.contains("\\udc")) << bytes.toStdString();
    EXPECT_EQ(run.err.count(shown), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith("failed " + shown + ": ")) << run.err.toStdString();
}

} // namespace
} // namespace vindrel

namespace vindrel {
namespace {

// Without a settings file a run has no maximum side to take: it stops and
// says how to give one, on any stream, and writes nothing.
TEST(BatchCliTest, NoSettingsAndNoMaxSideStopsTheRun)
{
    Workspace ws;
    QFile::remove(ws.file("Config.ini"));
    ws.ocelot("photos/ocelot.jpg");
    // Neither stream is a terminal. The message that names the settings file in use is left out in
    // that case, but this one must appear.
    const Outcome run = ws.runWith({"photos"}, {}, false, false);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.startsWith("vindrel-batch: no settings: no Config.ini in " + ws.box().path() +
                                   " and no --max-side; give the maximum side with --max-side N, or a settings file "
                                   "with --settings FILE\n"))
        << run.err.toStdString();
    EXPECT_EQ(filesUnder(ws.file("photos")), QStringList{"ocelot.jpg"});

    const Outcome given = ws.run({"-q", "--max-side", "100", "photos"});
    EXPECT_EQ(given.code, 0) << given.err.toStdString();
    EXPECT_EQ(pictureSize(ws.file("photos/ocelot_.jpg")), QSize(100, 77));
}

// A relative logo path in a settings file is the file's neighbour, wherever the run starts.
TEST(BatchCliTest, ARelativeSettingsLogoIsTakenFromTheSettingsFolder)
{
    Workspace ws;
    const QString photo = ws.ocelot("ocelot.jpg");
    const QString logoPath = ws.copy(corpus("logos/tango-256-emblem-photos.png"), "project/logo.png");
    ws.box().write("project/other.ini", "[Resize]\nWidthHeight=300\n[Logo]\nFileName=logo.png\nZoom=25\n");
    ASSERT_EQ(ws.run({"-q", "--settings", "project/other.ini", "ocelot.jpg"}).code, 0);
    // The expected settings are read from the same file by its full path. If the command looked
    // for logo.png in the current folder, it would find nothing there, as the logo lies in
    // "project".
    const ComposeSettings compose = composeSettingsFrom(loadSettings(ws.file("project/other.ini")));
    const std::vector<std::uint8_t> stamped = encodeJpeg(composePicture(photo, compose, Logo::load(logoPath)));
    EXPECT_EQ(test::readFile(ws.file("ocelot_.jpg")),
              QByteArray(reinterpret_cast<const char *>(stamped.data()), qsizetype(stamped.size())));
}

// Our outputs are never photos again: not in a folder (marked, or named and
// begun as outputs are when the mark was lost), not named directly.
TEST(BatchCliTest, ARunNeverTakesOutputsForPhotos)
{
    Workspace ws;
    ws.ocelot("tree/human.jpg");
    ws.box().writeImage("tree/wide.png", solidImage(200, 100, Qt::darkGreen), "PNG");
    // A photo of the user's whose name only looks like an output's.
    ws.ocelot("tree/wide_copy.jpg");
    ASSERT_EQ(ws.run({"-q", "tree"}).code, 0);
    // Goes over the tree while the JPEG outputs of the first run lie in it. Had one of them been
    // taken for a photo, a file such as human_-web.png would be in the list below.
    ASSERT_EQ(ws.run({"-q", "--png", "--suffix", "-web", "tree"}).code, 0);
    const QStringList first = filesUnder(ws.file("tree"));
    // Nine files: three photos, each with one JPEG and one PNG output.
    EXPECT_EQ(first, QStringList({"human-web.png", "human.jpg", "human_.jpg", "wide-web.png", "wide.png", "wide_.jpg",
                                  "wide_copy-web.png", "wide_copy.jpg", "wide_copy_.jpg"}));

    // The round with the marks comes first, because removing them is not undone.
    for (const bool marksLost : {false, true}) {
        SCOPED_TRACE(marksLost ? "marks lost" : "marked");
        if (marksLost) {
            // Goes over the photos too. They have no such attribute, so the call fails for them,
            // and that result is of no interest.
            for (const QString &name : first)
                ::removexattr(encodeFileName(ws.file("tree/" + name)).constData(), kOutputMarkAttribute);
        }
        const Outcome again = ws.run({"--skip-existing", "tree"});
        EXPECT_EQ(again.code, 0) << again.err.toStdString();
        // All three photos find their JPEG output again, with the mark or without it, and nothing
        // new is written.
        EXPECT_TRUE(again.out.endsWith("saved 0, exists 3, missing 0, not-photo 0, failed 0\n"))
            << again.out.toStdString();
        EXPECT_EQ(filesUnder(ws.file("tree")), first);
    }
    // Named directly: refused as an output, which does not fail the run.
    ws.run({"-q", "tree/human.jpg"});
    const Outcome direct = ws.run({"--report", "-", "tree/human__1.jpg"});
    EXPECT_EQ(direct.code, 0) << direct.err.toStdString();
    // The text is matched as it stands in the line. The keys come in alphabetical order, as
    // QJsonObject keeps them, so a new key that sorts between these three would break the match
    // although the report were still right.
    EXPECT_TRUE(direct.out.contains(R"("reason_code":"own-output","source":")" + ws.file("tree/human__1.jpg") +
                                    R"(","status":"not-photo"})"))
        << direct.out.toStdString();
}

// The documented example: photos of one name from two folders into one, then
// the run again. Both are saved, and a re-run finds both.
TEST(BatchCliTest, PhotosOfOneNameAreBothSavedAndFoundAgain)
{
    Workspace ws;
    const QString a = ws.ocelot("archive/2023/IMG_0001.jpg");
    const QString b = ws.box().writeImage("archive/2024/IMG_0001.jpg", solidImage(300, 200, Qt::blue), "JPG");
    const QString web = ws.box().mkdir("web");
    // Full paths, each ended by a zero byte, as "find -print0" writes them and "-0" reads them.
    const QByteArray list = encodeFileName(a) + '\0' + encodeFileName(b) + '\0';
    const QStringList line{"-0", "--files-from", "-", "-o", "web", "--skip-existing", "--report", "run.json"};

    const Outcome first = ws.runWith(line, list);
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(filesUnder(web), QStringList({"IMG_0001.jpg", "IMG_0001_1.jpg"}));
    EXPECT_TRUE(first.err.contains("note: " + b + " shares the output name IMG_0001.jpg with " + a + "\n"))
        << first.err.toStdString();
    QList<QJsonObject> lines = reportLines(test::readFile(ws.file("run.json")));
    ASSERT_EQ(lines.size(), 2);
    // The second photo is saved, but its line carries a reason, so that a reader of the report
    // learns why the output has another name than expected.
    EXPECT_EQ(lines[1]["reason_code"].toString(), "name-shared");

    const Outcome again = ws.runWith(line + QStringList{"--report-append"}, list);
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(filesUnder(web), QStringList({"IMG_0001.jpg", "IMG_0001_1.jpg"}));
    lines = reportLines(test::readFile(ws.file("run.json")));
    // The second run adds its two lines to the two of the first, so entries 2 and 3 are the ones
    // to look at.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2]["status"].toString(), "exists");
    EXPECT_EQ(lines[2]["output"].toString(), ws.file("web/IMG_0001.jpg"));
    EXPECT_EQ(lines[3]["status"].toString(), "exists");
    // The second photo is matched with its own output, IMG_0001_1.jpg, and not with the file that
    // has its plain name but was made from the first.
    EXPECT_EQ(lines[3]["output"].toString(), ws.file("web/IMG_0001_1.jpg"));
}

TEST(BatchCliTest, ReportsNameWhatWasGivenOnRequest)
{
    Workspace ws;
    ws.ocelot("tree/sub/a.jpg");
    ws.ocelot("b.jpg");
    ws.box().mkdir("web");
    ASSERT_EQ(ws.run({"-q", "--report", "r.json", "--report-relative", "-o", "web", "--keep-tree", "./tree", "b.jpg",
                      "gone.jpg"})
                  .code,
              1);
    const QList<QJsonObject> lines = reportLines(test::readFile(ws.file("r.json")));
    ASSERT_EQ(lines.size(), 3);
    // Named last but reported first: the line for a path that does not exist comes before those of
    // the photos saved.
    EXPECT_EQ(lines[0]["source"].toString(), "gone.jpg");
    // The folder appears as it was typed, with its "./", followed by the path below it.
    EXPECT_EQ(lines[1]["source"].toString(), "./tree/sub/a.jpg");
    EXPECT_EQ(lines[1]["output"].toString(), "web/sub/a.jpg");
    EXPECT_EQ(lines[2]["source"].toString(), "b.jpg");
    EXPECT_EQ(lines[2]["output"].toString(), "web/b.jpg");
    // Beside its photo, the output is named from the photo's name.
    ASSERT_EQ(ws.run({"-q", "--report", "s.json", "--report-relative", "./tree"}).code, 0);
    EXPECT_EQ(reportLines(test::readFile(ws.file("s.json")))[0]["output"].toString(), "./tree/sub/a_.jpg");
}

// The report is part of the result: one that cannot be written fails the run
// with one message, and one that would replace an input is refused first.
TEST(BatchCliTest, TheReportIsPartOfTheResult)
{
    Workspace ws;
    const QString photo = ws.ocelot("a.jpg");
    ws.ocelot("b.jpg");
    const QByteArray before = test::readFile(photo);

    // This device can be opened, but each write to it fails for lack of space. The error therefore
    // shows up during the run and gives 1, where a report that cannot even be created stops the
    // command with 2 before any work.
    const Outcome full = ws.run({"--report", "/dev/full", "a.jpg", "b.jpg"});
    EXPECT_EQ(full.code, 1);
    // Two photos would mean two lines to write, yet the failure is told once.
    EXPECT_EQ(full.err.count("cannot write report /dev/full: No space left on device\n"), 1) << full.err.toStdString();
    EXPECT_EQ(full.err.count("vindrel-batch:"), 1) << full.err.toStdString();

    // The settings file counts as an input as much as a photo does. Both must keep their content,
    // which is checked after the loop.
    for (const QString &input : {QStringLiteral("a.jpg"), QStringLiteral("Config.ini")}) {
        SCOPED_TRACE(input.toStdString());
        const Outcome over = ws.run({"--report", input, "a.jpg", "b.jpg"});
        EXPECT_EQ(over.code, 2);
        EXPECT_TRUE(over.err.contains("--report " + input + " is also an input")) << over.err.toStdString();
    }
    EXPECT_EQ(test::readFile(photo), before);
    EXPECT_EQ(test::readFile(ws.file("Config.ini")), kWorkspaceSettings);
}

TEST(BatchCliTest, ListsFromDevicesAreRefused)
{
    Workspace ws;
    // Neither device ever comes to an end, so a command that read the list to its end would not
    // return. The refusal has to come before reading.
    for (const char *device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        const Outcome run = ws.run({"--files-from", device});
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.contains(QStringLiteral("cannot read list %1: a device").arg(device)))
            << run.err.toStdString();
    }
}

TEST(BatchCliTest, ShortOptionsAreTheLongOnes)
{
    Workspace ws;
    ws.ocelot("a.jpg");
    ws.box().mkdir("web");
    EXPECT_EQ(ws.run({"-V"}).out, QStringLiteral("vindrel-batch " VINDREL_VERSION "\n"));
    const Outcome run = ws.run({"-q", "-j", "2", "-o", "web", "a.jpg"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // The streams are joined, so one comparison shows that both are empty.
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(filesUnder(ws.file("web")), QStringList{"a.jpg"});
}

} // namespace
} // namespace vindrel

namespace vindrel {
namespace {

// What cannot be read is said to be so, not missing, and fails the run: a
// photo, a folder named directly, a folder met in a scan. The command runs as
// a user bound by permissions (root is not).
TEST(BatchCliTest, WhatCannotBeReadIsSaidSo)
{
    Workspace ws;
    ws.ocelot("open/ok.jpg");
    const QString photo = ws.ocelot("open/locked.jpg");
    ws.ocelot("open/shut/inside.jpg");
    ws.ocelot("closed/inside.jpg");
    // The other user must be able to enter the sandbox and to read the photo and the settings;
    // with Config.ini closed to him the run would stop with 2 before any photo. "open" is made
    // writable as well, since the output is saved beside its photo.
    for (const char *path : {"", "/open", "/open/ok.jpg", "/Config.ini"})
        ::chmod(encodeFileName(ws.box().path() + path).constData(), 0755);
    ::chmod(encodeFileName(ws.box().path() + "/open").constData(), 0777);
    // With no rights at all, one case each: a photo in a readable folder, a folder met on the way,
    // and a folder given as an argument.
    for (const char *path : {"/open/locked.jpg", "/open/shut", "/closed"})
        ::chmod(encodeFileName(ws.box().path() + path).constData(), 0);
    QStringList command{QStringLiteral(VINDREL_BATCH_BINARY), "open", "closed"};
    // Permissions do not hold root back, so the program is then started through setpriv under an
    // unprivileged number and without further groups. Any other user runs it directly.
    if (::geteuid() == 0)
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command;
    QProcess run;
    run.setWorkingDirectory(ws.box().path());
    // The list is passed by reference, so start() sees it after takeFirst() has removed the
    // program's name from it, and the rest are the arguments.
    run.start(command.takeFirst(), command);
    // False after a minute, and also when the program could not be started, for example because
    // setpriv is not installed.
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("failed " + photo + ": permission denied\n")) << err.toStdString();
    // The folder is named and counted once; the photo inside cannot be seen and is not mentioned.
    // With the locked photo and the closed folder this makes the three failures of the summary.
    EXPECT_TRUE(err.contains("failed " + ws.file("open/shut") + ": permission denied\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("failed " + ws.file("closed") + ": permission denied\n")) << err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(run.readAllStandardOutput())
                    .endsWith("saved 1, exists 0, missing 0, not-photo 0, failed 3\n"));
    // Opened again so that the sandbox can be removed: an ordinary user cannot list or empty a
    // folder without rights, even his own.
    for (const char *path : {"/open/locked.jpg", "/open/shut", "/closed"})
        ::chmod(encodeFileName(ws.box().path() + path).constData(), 0755);
}

} // namespace
} // namespace vindrel
