/*
 * Runs the batch command inside the test process and judges it by its exit code, the text on its
 * two streams and the files left on disk. Most tests build a Workspace, fill it with photos, call
 * run or runWith and read the Outcome; two call runBatch directly so that they can act from its
 * hooks. The current folder belongs to the whole process, so Workspace takes it over and gives it
 * back, and relative arguments resolve against it. The tests hold the command to three codes: 0
 * for a run that went through, 1 when a photo failed or a path given directly was no photo, 2 when
 * the command line or its files stop the run before any work.
 */
#include "cli/batchcli.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/pathtext.h"
#include "pipeline/batchexport.h"
#include "pipeline/composer.h"
#include "pipeline/jpegwriter.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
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

// The code starts at -1, a value no test expects, so an Outcome that was never filled in cannot
// pass for a success.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// A file that is missing or unreadable gives an invalid size, -1 by -1, so a comparison with the
// expected size fails instead of crashing.
QSize pictureSize(const QString &path)
{
    return QImageReader(path).size();
}

// Every file under folder, as paths relative to it, sorted.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden is needed for names that begin with a dot, such as ".../..x.jpg" in the keep-tree
    // test. Links to folders are not followed, so what lies behind a link never shows up in the
    // list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The file system hands out names in no fixed order; sorting lets the tests compare against a
    // literal list.
    files.sort();
    return files;
}

// The names in a folder as the system holds them, decoded without loss.
QStringList rawNames(const QString &folder)
{
    QStringList names;
    // Opened by its exact bytes, so a folder whose own name is not UTF-8 can be read too. A folder
    // that cannot be opened gives an empty list, not a failure.
    DIR *dir = opendir(encodeFileName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        // The name is copied at once, because the next readdir call may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << decodeFileName(name);
    }
    closedir(dir);
    names.sort();
    return names;
}

// A sandbox that is also the current folder, where the command looks for Config.ini.
class Workspace {
public:
    // The members are set up before the body runs: the box's folder exists by the time it becomes
    // current, and the old folder is noted before it is left.
    Workspace() : mPrevious(QDir::currentPath()) { QDir::setCurrent(mBox.path()); }
    ~Workspace()
    {
        // The body of a destructor runs before the members go, so the box is still there for the
        // loop below, and the process no longer stands in a folder about to be removed.
        QDir::setCurrent(mPrevious);
        // The sandbox's own removal cannot name files whose names are not UTF-8.
        for (const QString &name : rawNames(mBox.path())) {
            // Only names directly in the workspace are looked at, so a test that makes a file with
            // a foreign name has to put it at the top, not in a subfolder.
            if (hasForeignBytes(name))
                ::unlink(encodeFileName(mBox.path() + u'/' + name).constData());
        }
    }

    const SandBox &box() const { return mBox; }
    QString file(const QString &relative) const { return mBox.file(relative); }
    QString copy(const QString &from, const QString &relative) const
    {
        return mBox.write(relative, test::readFile(from));
    }
    // The photo is 1046 pixels on its longer side, as the no-enlarge cases show: a limit of 80
    // shrinks it, and 2000 enlarges it unless that is turned off.
    QString ocelot(const QString &relative) const { return copy(corpus("photos/ocelot.jpg"), relative); }

    Outcome run(const QStringList &arguments, bool terminal = false) const
    {
        // Declared before the streams, which hold pointers to its strings and so have to be
        // destroyed first.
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
        // The data has to be set before the buffer is opened, since QBuffer takes no new data
        // while open. Empty input simply reads as end of file.
        in.setData(input);
        in.open(QIODevice::ReadOnly);
        // The console refers to locals of this method, which is enough because the command has
        // finished with them when it returns.
        outcome.code = runBatchCommand(arguments, BatchConsole{out, err, &in, outTerminal, errTerminal});
        return outcome;
    }

private:
    SandBox mBox;
    QString mPrevious;
};

// Five files lie in the tree: ocelot and wide are saved, small.jpg is skipped for being only 50
// wide, and the TIFF and the text file count nowhere. That gives 2, 1 and 0, and a photo skipped
// for its size leaves the exit code at 0.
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
    // The argument was the relative "tree", yet messages name photos by their full path.
    EXPECT_TRUE(run.out.contains("saved " + ws.file("tree/ocelot_.jpg") + "\n")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("skipped " + ws.file("tree/small.jpg"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("scan.tiff"));
    EXPECT_EQ(filesUnder(ws.file("tree")),
              QStringList({"nested/deeper/wide.png", "nested/deeper/wide_.jpg", "notes.txt", "ocelot.jpg",
                           "ocelot_.jpg", "scan.tiff", "small.jpg"}));
    // Without a settings file the maximum side is the default 64.
    EXPECT_EQ(pictureSize(ws.file("tree/ocelot_.jpg")), QSize(64, 49));
    // 200 x 100 is scaled by 64/200, so the height becomes 100 * 0.32 = 32.
    EXPECT_EQ(pictureSize(ws.file("tree/nested/deeper/wide_.jpg")), QSize(64, 32));
}

// Both sources want the name x.jpg once their extension is replaced, so the second gets x_1.jpg,
// and a repeat of the run gets x_2.jpg and x_3.jpg.
TEST(BatchCliTest, SavingIntoAFolderNeverOverwrites)
{
    Workspace ws;
    ws.ocelot("a/x.jpg");
    ws.box().writeImage("b/x.png", solidImage(300, 200, Qt::blue), "PNG");
    // The folder has to be made here: a run fails its photos when the output folder is missing and
    // does not create it.
    ws.box().mkdir("out");

    const Outcome first = ws.run({"--out", "out", "a/x.jpg", "b/x.png"});
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"x.jpg", "x_1.jpg"}));
    const QByteArray firstBytes = test::readFile(ws.file("out/x.jpg"));

    // A second, quiet run takes the next names and prints only the summary.
    const Outcome second = ws.run({"-q", "--out=out", "a/x.jpg", "b/x.png"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "saved 2, skipped 0, failed 0\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"x.jpg", "x_1.jpg", "x_2.jpg", "x_3.jpg"}));
    EXPECT_EQ(test::readFile(ws.file("out/x.jpg")), firstBytes);
    // x_2.jpg holds the ocelot again and not the plain blue picture, so numbers are given out in
    // the order of the arguments.
    EXPECT_EQ(test::readFile(ws.file("out/x_2.jpg")), firstBytes);
}

// Each row names the single file a run should add and its longer side. An option beats the
// settings file, which beats the built-in 64, and sizes below 64 are raised to it, so both 10 and
// -5 end as 64.
TEST(BatchCliTest, SettingsFileIsReadAndOptionsOverrideIt)
{
    struct Case {
        const char *name;
        const char *configIni; // written as ./Config.ini unless null
        const char *otherIni;  // written as other.ini unless null
        QStringList arguments; // the photo is appended
        const char *output;    // the one new file expected
        int longSide;
        // The empty text is contained in every text, so rows with "" here say nothing about
        // warnings.
        const char *errContains;
    };
    // "$5A" is read as hexadecimal: 5 * 16 + 10 = 90. With SelfPath=0 the photo keeps its plain
    // name in the settings' folder, but a --suffix option brings the output back beside the
    // source. An empty suffix falls back to "_", as the result would otherwise bear the source's
    // own name.
    const Case cases[] = {
        {"defaults", nullptr, nullptr, {}, "ocelot_.jpg", 64, ""},
        {"settings", "[Resize]\nWidthHeight=100\n", nullptr, {}, "ocelot_.jpg", 100, ""},
        {"option over settings", "[Resize]\nWidthHeight=100\n", nullptr, {"--max-side", "80"}, "ocelot_.jpg", 80, ""},
        {"hexadecimal option", nullptr, nullptr, {"--max-side", "$5A"}, "ocelot_.jpg", 90, ""},
        {"clamped option", nullptr, nullptr, {"--max-side", "10"}, "ocelot_.jpg", 64, ""},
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
        {"missing settings logo",
         "[Logo]\nFileName=gone.png\n",
         nullptr,
         {},
         "ocelot_.jpg",
         64,
         "warning: cannot load logo gone.png"},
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
        // A new workspace for each row, so that no settings file or output of one row reaches the
        // next.
        Workspace ws;
        ws.ocelot("ocelot.jpg");
        // Made for every row though only one saves into it; an empty folder does not appear in
        // filesUnder, so the other rows are not disturbed.
        ws.box().mkdir("saved");
        if (c.configIni)
            ws.box().write("Config.ini", c.configIni);
        if (c.otherIni)
            ws.box().write("other.ini", c.otherIni);
        // Taken after the settings files are written, so the only difference left to find is the
        // output.
        const QStringList before = filesUnder(ws.box().path());

        const Outcome run = ws.run(c.arguments + QStringList{"ocelot.jpg"});

        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.errContains)) << run.err.toStdString();
        QStringList after = before + QStringList{c.output};
        after.sort();
        EXPECT_EQ(filesUnder(ws.box().path()), after) << run.out.toStdString();
        const QSize size = pictureSize(ws.file(c.output));
        // The limit applies to the longer side, whichever that is. A missing output would give -1
        // here.
        EXPECT_EQ(std::max(size.width(), size.height()), c.longSide);
        // The settings file is only read.
        if (c.configIni) {
            EXPECT_EQ(test::readFile(ws.file("Config.ini")), QByteArray(c.configIni));
        }
    }
}

// The expected picture is composed in the test with the same library functions, so equal bytes
// prove that the command passes on the right settings and adds nothing of its own; they do not
// judge how the picture looks.
TEST(BatchCliTest, SavedFilesHoldExactlyTheComposedPicture)
{
    Workspace ws;
    const QString photo = ws.ocelot("ocelot.jpg");
    const QString logoPath = corpus("logos/tango-256-emblem-photos.png");
    ws.box().write("Config.ini", "[Resize]\nWidthHeight=300\n[Logo]\nFileName=" + logoPath.toUtf8() +
                                     "\nPosition=3\nZoom=25\nMarginX=7\nMarginY=-4\n");
    // A mix of both sources: 300, 7 and -4 come from the settings file, while 40 and corner 2 come
    // from the options and replace Zoom=25 and Position=3. If an option lost to the file, the
    // bytes would differ.
    ComposeSettings compose;
    compose.maxSide = 300;
    compose.zoom = 40;
    compose.marginX = 7;
    compose.marginY = -4;
    compose.corner = 2;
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
    // The PNG reader may choose another pixel layout, such as 32 bits; the comparison needs three
    // bytes a pixel in RGB order.
    png = png.convertToFormat(QImage::Format_RGB888);
    // Has to stop the test on a mismatch, because the loop below would otherwise read rows or
    // bytes that one of the pictures does not have.
    ASSERT_EQ(png.size(), QSize(expected.width, expected.height));
    // Compared row by row because QImage pads its lines to a multiple of four bytes, so the pixels
    // need not lie in one unbroken block.
    for (int y = 0; y < expected.height; ++y)
        ASSERT_EQ(0, memcmp(png.constScanLine(y), expected.row(y), expected.stride())) << "row " << y;

    // Without the logo the picture is the plain fitted photo.
    ASSERT_EQ(ws.run(options + QStringList{"--no-logo", "ocelot.jpg"}).code, 0);
    // An empty Logo stands for no logo, though the settings file still names one. The result goes
    // to ocelot__1.jpg, since the first run already holds ocelot_.jpg; the PNG did not clash,
    // having another extension.
    const std::vector<std::uint8_t> plain = encodeJpeg(composePicture(photo, compose, Logo()));
    EXPECT_EQ(test::readFile(ws.file("ocelot__1.jpg")),
              QByteArray(reinterpret_cast<const char *>(plain.data()), qsizetype(plain.size())));
}

// A path that cannot be listed is skipped before the run starts, while a photo that breaks during
// decoding fails within it. Of three arguments only two are therefore counted by the progress
// line, "2/2", and either problem alone is enough for exit code 1.
TEST(BatchCliTest, FailedPhotosAreReportedAndTheRunGoesOn)
{
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    // The header is whole, so the probe lists it; the data ends early.
    ws.copy(corpus("jpeg-edge/african_elephants_truncated_file.jpg"), "broken.jpg");

    const Outcome run = ws.run({"broken.jpg", "missing.jpg", "ocelot.jpg"}, true);

    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains("skipped " + ws.file("missing.jpg"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("failed " + ws.file("broken.jpg") + ": ")) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(ws.file("ocelot_.jpg")));
    // A failed photo leaves no output behind, not even a partial one.
    EXPECT_FALSE(QFile::exists(ws.file("broken_.jpg")));
    // On a terminal the progress is one line redrawn in place, not a line per file.
    EXPECT_TRUE(run.out.contains("\r[####################] 2/2 ocelot.jpg")) << run.out.toStdString();
    // "saved /" would be the start of a line for a single file, as full paths begin with a slash;
    // the summary's "saved 1" does not match it.
    EXPECT_FALSE(run.out.contains("saved /"));
    EXPECT_TRUE(run.out.endsWith("\nsaved 1, skipped 1, failed 1\n")) << run.out.toStdString();

    // An output folder that is not there fails every photo; nothing is created.
    const Outcome intoNowhere = ws.run({"--out", "nowhere", "ocelot.jpg", "broken.jpg"});
    EXPECT_EQ(intoNowhere.code, 1);
    EXPECT_EQ(intoNowhere.out, "saved 0, skipped 0, failed 2\n");
    // One line for each photo. The summary also has the word "failed", but it goes to standard
    // output and does not disturb the count.
    EXPECT_EQ(intoNowhere.err.count("failed "), 2);
    EXPECT_FALSE(QFileInfo::exists(ws.file("nowhere")));
}

// Most rows include a good photo, so a check made too late would show itself by an output file.
TEST(BatchCliTest, UsageErrorsStopBeforeAnyWork)
{
    struct Case {
        QStringList arguments;
        const char *message;
    };
    const Case cases[] = {
        {{"--bogus", "ocelot.jpg"}, "unknown option --bogus"},
        {{"--out", "out", "--suffix", "_", "ocelot.jpg"}, "--out and --suffix"},
        {{"--max-side", "abc", "ocelot.jpg"}, "--max-side: not a number"},
        {{"--logo-size", "12x", "ocelot.jpg"}, "--logo-size: not a number"},
        {{"--margins", "5", "ocelot.jpg"}, "--margins"},
        {{"--corner", "middle", "ocelot.jpg"}, "--corner"},
        {{"--corner", "4", "ocelot.jpg"}, "--corner"},
        {{"--jobs", "0", "ocelot.jpg"}, "--jobs"},
        {{"--png=yes", "ocelot.jpg"}, "Unexpected value after '--png'"},
        {{"ocelot.jpg", "--out"}, "Missing value after '--out'"},
        {{"--keep-tree", "ocelot.jpg"}, "--keep-tree needs --out"},
        {{"-0", "ocelot.jpg"}, "-0 needs --files-from"},
        {{"--files-from", "missing.txt"}, "cannot read list missing.txt"},
        {{"--report", "nowhere/report.json", "ocelot.jpg"}, "cannot write report nowhere/report.json"},
        {{}, "no photo or folder"},
        {{"-q"}, "no photo or folder"},
        {{"--logo", "missing.png", "ocelot.jpg"}, "cannot load logo missing.png"},
        {{"--settings", "missing.ini", "ocelot.jpg"}, "cannot read settings file missing.ini"},
        {{"--settings", ".", "ocelot.jpg"}, "cannot read settings file"},
    };
    // One workspace serves all rows because none may write anything; a file left by one row would
    // make the comparison at the end of the loop fail.
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome run = ws.run(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.startsWith("vindrel-batch: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // Complaints go to standard error alone, so a script that reads standard output gets
        // nothing it could take for a result.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(filesUnder(ws.box().path()), QStringList{"ocelot.jpg"});
    }
}

// A settings file that is there but cannot be read is named with the reason,
// never passed over in silence; one named by --settings stops the run.
TEST(BatchCliTest, UnreadableSettingsAreNamed)
{
    Workspace ws;
    ws.ocelot("ocelot.jpg");
    // A FIFO is there but is no regular file. Simply opening one for reading waits until somebody
    // writes to it, so a command that did so would hang here instead of failing.
    ASSERT_EQ(::mkfifo(encodeFileName(ws.file("Config.ini")).constData(), 0644), 0);
    const Outcome named = ws.run({"--settings", "Config.ini", "ocelot.jpg"});
    EXPECT_EQ(named.code, 2);
    EXPECT_TRUE(named.err.contains("cannot read settings file Config.ini: ")) << named.err.toStdString();

    // The same file, now only found and not asked for: the run warns, goes on with its defaults
    // and ends with 0.
    const Outcome fallback = ws.run({"--max-side", "64", "--out", ws.box().path(), "ocelot.jpg"});
    EXPECT_EQ(fallback.code, 0) << fallback.err.toStdString();
    EXPECT_TRUE(fallback.err.contains("warning: cannot read " + ws.file("Config.ini") + ": "))
        << fallback.err.toStdString();
    EXPECT_TRUE(fallback.out.contains("saved 1,")) << fallback.out.toStdString();
}

TEST(BatchCliTest, HelpAndVersionAnswerWithoutWork)
{
    Workspace ws;
    // The unknown option would give code 2 by itself; --version is answered first.
    const Outcome version = ws.run({"--version", "--bogus"});
    EXPECT_EQ(version.code, 0);
    // VINDREL_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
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
    // JSON escapes line breaks inside strings, so a raw one can only end a record. The break after
    // the last record leaves an empty piece, which is passed over.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // ASSERT cannot be used in a function that returns a value. A bad line is reported and
        // still adds an empty object, so the callers' line counts hold.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        lines << document.object();
    }
    return lines;
}

// Help is not a fixed text: it reads the settings as a run would and prints the values in force.
// The numbers written here differ from the built-in ones, so a default that ignored the file would
// be noticed.
TEST(BatchCliTest, HelpShowsTheDefaultsThisRunWouldUse)
{
    Workspace ws;
    ws.box().write("Config.ini", "[Resize]\nWidthHeight=100\n[Logo]\nPosition=2\nZoom=30\nMarginX=-5\nMarginY=7\n"
                                 "[Save]\nSelfPath=0\nPath=/srv/web\n");
    ws.box().write("other.ini", "[Resize]\nWidthHeight=9000\n");

    const Outcome local = ws.run({"--help"});
    EXPECT_EQ(local.code, 0);
    for (const char *shown : {"(default: 100)", "(default: bottom-right)", "(default: -5,7)", "(default: 30)",
                              "(default: /srv/web)", "--skip-existing", "--keep-tree", "--files-from", "--report",
                              "-0, --null", "Exit status:", "Examples:", "--files-from -"}) {
        SCOPED_TRACE(shown);
        EXPECT_TRUE(local.out.contains(shown)) << local.out.toStdString();
    }
    EXPECT_TRUE(local.out.contains("(default: " + ws.file("Config.ini") + ")")) << local.out.toStdString();
    // Counting starts at "Examples:" because the usage line at the top holds the command's name as
    // well.
    EXPECT_EQ(local.out.mid(local.out.indexOf("Examples:")).count("vindrel-batch "), 2) << "two examples";

    // The defaults come from the settings file the line names, clamped as a run clamps them.
    const Outcome other = ws.run({"--settings", "other.ini", "-h"});
    // 9000 is above the upper limit and is shown as 8000. other.ini takes the place of Config.ini
    // and is not merged with it: it names no folder, so /srv/web is gone from the next default.
    EXPECT_TRUE(other.out.contains("(default: 8000)")) << other.out.toStdString();
    EXPECT_TRUE(other.out.contains("(default: none, beside each photo)")) << other.out.toStdString();
    // Moves to a folder without a Config.ini, while the one above still exists; parent folders are
    // not searched. Workspace returns to the folder it noted at the start, so this move needs no
    // undoing.
    QDir::setCurrent(ws.box().mkdir("empty"));
    const Outcome none = ws.run({"--help"});
    EXPECT_TRUE(none.out.contains("(default: none found, built-in defaults)")) << none.out.toStdString();
    EXPECT_TRUE(none.out.contains("(default: 64)")) << none.out.toStdString();
}

// The line depends on standard error being a terminal, not standard output, and -q silences it
// even there.
TEST(BatchCliTest, OnATerminalTheRunSaysWhichSettingsFileItRead)
{
    struct Case {
        const char *name;
        bool withConfig;
        QStringList options;
        bool errTerminal;
        QString expected; // "" when nothing is to be said
    };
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
         {},
         true,
         "vindrel-batch: no Config.ini in " + ws.box().path() + "; using the default settings\n"},
        {"quiet", true, {"-q"}, true, ""},
        {"not a terminal", true, {}, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The workspace is shared by all rows, so a file left by the row before has to go first or
        // the "named" and "none" rows would find it.
        QFile::remove(ws.file("Config.ini"));
        if (c.withConfig)
            ws.box().write("Config.ini", "[Resize]\nWidthHeight=90\n");
        // The row's name serves as the suffix, giving each run an output of its own, such as
        // ocelotfound.jpg.
        const Outcome run =
            ws.runWith(c.options + QStringList{"--suffix", c.name, "ocelot.jpg"}, {}, false, c.errTerminal);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        // Each expected line holds the word exactly once, so a count of 1 also rules out a second
        // notice.
        EXPECT_EQ(run.err.count("settings"), c.expected.isEmpty() ? 0 : 1) << run.err.toStdString();
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(run.err.startsWith(c.expected)) << run.err.toStdString();
        }
    }
}

// Follows a CP1251 name through the whole command, from the raw argument bytes to the file saved
// or the line that explains the skip.
TEST(BatchCliTest, NamesThatAreNotUtf8AreKeptOrNamedAndCounted)
{
    // A CP1251 name: "Фото.jpg" as an old archive holds it.
    const QByteArray cp1251("\xD4\xEE\xF2\xEE.jpg");
    const char *argv[] = {"vindrel-batch", "--out", cp1251.constData()};
    // The program's own name is dropped, so three entries become two arguments, and the second
    // still encodes to the same bytes.
    const QStringList arguments = batchArguments(3, argv);
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(encodeFileName(arguments[1]), cp1251);

    Workspace ws;
    const QString photo = ws.box().path() + u'/' + decodeFileName(cp1251);
    ASSERT_TRUE(QFile::copy(corpus("photos/ocelot.jpg"), ws.file("plain.jpg")));
    // The photo is first copied under a plain name, then renamed by the C call, which takes the
    // name as raw bytes.
    ASSERT_EQ(::rename(encodeFileName(ws.file("plain.jpg")).constData(), encodeFileName(photo).constData()), 0);

    const Outcome run = ws.run({decodeFileName(cp1251)});
    SCOPED_TRACE(run.err.toStdString());
    // Saved under a name made of the same bytes, or named in the skipped list
    // and counted in the exit status; never dropped without a word.
    if (run.code == 0) {
        EXPECT_TRUE(rawNames(ws.box().path()).contains(decodeFileName("\xD4\xEE\xF2\xEE_.jpg")));
        EXPECT_TRUE(run.out.endsWith("saved 1, skipped 0, failed 0\n"));
    } else {
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(run.err.contains("skipped " + displayFileName(photo) + ": "));
        EXPECT_TRUE(run.out.endsWith("saved 0, skipped 1, failed 0\n"));
    }
}

// A path the user typed that is no photo at all turns the exit code to 1; a real picture that is
// merely too small does not. One short side is enough for that: 50 x 800 is refused for its 50.
TEST(BatchCliTest, PathsGivenDirectlyThatAreNoPhotosMakeTheRunFail)
{
    struct Case {
        const char *path;
        int code;
        const char *reason;
    };
    const Case cases[] = {
        {"missing.jpg", 1, "no such file or folder"},
        {"notes.txt", 1, "not a photo"},
        {"fake.jpg", 1, "not a readable picture"},
        {"small.jpg", 0, "smaller than 64 x 64 (50 x 800)"},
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
        // The folder is kept from row to row, so the ocelot takes a new numbered name each time
        // and still counts as one saved.
        const Outcome run = ws.run({"--out", ws.box().mkdir("out"), c.path, "ocelot.jpg"});
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        // The folder row has no reason to check, because the message names the photo inside and
        // not "tree" itself.
        if (c.reason) {
            // Both values go in with one arg call, so a "%2" that happened to be in the path would
            // not be replaced.
            EXPECT_TRUE(run.err.contains(QStringLiteral("skipped %1: %2").arg(ws.file(c.path), c.reason)))
                << run.err.toStdString();
        }
        // One skip in every row: for "tree" that is small.jpg, since the text file beside it is
        // not looked at.
        EXPECT_TRUE(run.out.contains("saved 1, skipped 1, failed 0\n")) << run.out.toStdString();
    }
}

// One output is there, two are missing: the rerun saves the two, skips the one and ends with 0,
// because an output that exists already is no failure.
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
    EXPECT_TRUE(
        rerun.err.contains("skipped " + ws.file("a/one.jpg") + ": " + ws.file("out/one.jpg") + " exists already"))
        << rerun.err.toStdString();
    EXPECT_TRUE(rerun.out.endsWith("saved 2, skipped 1, failed 0\n")) << rerun.out.toStdString();
    EXPECT_EQ(filesUnder(ws.file("out")), QStringList({"one.jpg", "three.jpg", "two.jpg"}));
    EXPECT_EQ(test::readFile(ws.file("out/one.jpg")), earlier);

    // Without the option the Part's rule stands: a copy under the next name.
    EXPECT_EQ(ws.run({"-q", "--out", "out", "a/one.jpg"}).code, 0);
    EXPECT_TRUE(QFile::exists(ws.file("out/one_1.jpg")));
}

// The file appears from within the composed hook, after any check made before decoding, so only a
// check made at the moment of saving can still see it.
TEST(BatchCliTest, SkipExistingIsDecidedWhenEachPhotoIsSaved)
{
    Workspace ws;
    const QStringList photos{ws.ocelot("a.jpg"), ws.ocelot("b.jpg"), ws.ocelot("c.jpg")};
    const QString out = ws.box().mkdir("out");
    OutputSettings output;
    output.besideSource = false;
    output.folder = out;
    output.skipExisting = true;
    ComposeSettings compose;
    QStringList saved, skipped;
    // The hooks append to plain lists without a lock, so the test relies on runBatch never calling
    // two of them at once, however many jobs it has.
    BatchHooks hooks;
    // Another worker saves b.jpg while the run is on its way to it.
    hooks.composed = [&](int index, RgbImage *) {
        if (index == 1)
            ws.box().write("out/b.jpg", "another worker's");
    };
    hooks.saved = [&](int, const QString &name) { saved << fileNameOf(name); };
    hooks.skipped = [&](int index, const QString &name) {
        skipped << fileNameOf(photos[index]) + " " + fileNameOf(name);
    };
    // The same results are expected in the same order from one job and from three: a.jpg is
    // reported before c.jpg even when they are composed side by side.
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        saved.clear();
        skipped.clear();
        // Empties the folder so that the second turn starts like the first; the hook then writes
        // b.jpg anew.
        for (const QString &name : QDir(out).entryList(QDir::Files))
            QFile::remove(out + u'/' + name);
        const BatchResult result = runBatch(photos, compose, Logo(), output, hooks, jobs);
        EXPECT_EQ(result.saved, 2);
        EXPECT_EQ(result.skipped, 1);
        EXPECT_EQ(result.failures, 0);
        EXPECT_EQ(saved, QStringList({"a.jpg", "c.jpg"}));
        // The skipped hook gets the photo's index and the output that stood in the way, hence the
        // name twice.
        EXPECT_EQ(skipped, QStringList({"b.jpg b.jpg"}));
        EXPECT_EQ(test::readFile(out + "/b.jpg"), "another worker's");
        EXPECT_EQ(filesUnder(out), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    }
}

// A re-run spends no decode on a photo whose output is there already.
TEST(BatchCliTest, SkipExistingDoesNotComposeWhatIsSavedAlready)
{
    Workspace ws;
    const QStringList photos{ws.ocelot("a.jpg"), ws.ocelot("b.jpg")};
    const QString out = ws.box().mkdir("out");
    // Not a picture at all: the file's presence decides, and its content is never examined.
    ws.box().write("out/a.jpg", "saved by an earlier run");
    OutputSettings output;
    output.besideSource = false;
    output.folder = out;
    output.skipExisting = true;
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        // Only b.jpg is removed, so a.jpg is still in the way on the second turn.
        QFile::remove(out + "/b.jpg");
        QList<int> composed;
        BatchHooks hooks;
        hooks.composed = [&](int index, RgbImage *) { composed << index; };
        const BatchResult result = runBatch(photos, ComposeSettings(), Logo(), output, hooks, jobs);
        EXPECT_EQ(result.saved, 1);
        EXPECT_EQ(result.skipped, 1);
        // The index is the place in the list as given; b.jpg stays 1 although the photo before it
        // was dropped without being composed.
        EXPECT_EQ(composed, QList<int>{1});
        EXPECT_EQ(test::readFile(out + "/a.jpg"), "saved by an earlier run");
    }
}

// Arguments and list entries are put together into one run, and outputs land beside their photos
// as usual.
TEST(BatchCliTest, ListsFromFilesOrStandardInputKeepEveryName)
{
    Workspace ws;
    // A line break is legal in a file name here. A list read line by line would cut this name in
    // two, so only the NUL-separated form or a direct argument can carry it.
    const QString lineBreak = ws.ocelot("odd\nname.jpg");
    ws.ocelot("dir/plain photo.jpg");
    ws.ocelot("tree/inside.jpg");
    // The NULs are added as single characters because a C string would end at the first one.
    const QByteArray nulList = encodeFileName(lineBreak) + '\0' + "dir/plain photo.jpg" + '\0' + "tree" + '\0';
    // Mixed on purpose: the carriage return must not become part of the name, and the blank line
    // must not count as a path.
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
        for (const QString &file : c.saved) {
            EXPECT_TRUE(QFile::exists(ws.file(file))) << file.toStdString();
            // Removed at once, since the next row reads "tree" again and would take inside_.jpg
            // for one more photo.
            QFile::remove(ws.file(file));
        }
        // With the expected outputs gone, any file still extra is one the run should not have
        // made.
        EXPECT_EQ(filesUnder(ws.box().path()), before);
    }
    // A missing name in a list is a failure of the run, like a missing argument.
    const Outcome missing = ws.runWith({"--files-from", "-", "-q"}, "dir/plain photo.jpg\ngone.jpg\n");
    EXPECT_EQ(missing.code, 1);
    // The photo that exists is saved all the same; gone.jpg is the one skipped.
    EXPECT_EQ(missing.out, "saved 1, skipped 1, failed 0\n");
}

// Brings the skipped and failed outcomes together in one report, then a saved one in a second
// report.
TEST(BatchCliTest, ReportsHoldOneJsonLinePerPhoto)
{
    Workspace ws;
    ws.ocelot("ok.jpg");
    ws.copy(corpus("jpeg-edge/african_elephants_truncated_file.jpg"), "broken.jpg");
    const QByteArray foreign("\xCF\xF0\xE8\xE2\xE5\xF2.jpg"); // CP1251
    ws.box().write("Config.ini", "");
    ws.box().mkdir("out");
    // Puts ok.jpg into the folder so that the next run finds it there and skips it.
    ws.run({"-q", "--out", "out", "ok.jpg"});

    const Outcome toFile = ws.run({"--skip-existing", "--out", "out", "--report", "report.json", "ok.jpg", "broken.jpg",
                                   "missing.jpg", decodeFileName(foreign)});
    EXPECT_EQ(toFile.code, 1);
    // The lines for people stay as they are.
    EXPECT_TRUE(toFile.out.endsWith("saved 0, skipped 3, failed 1\n")) << toFile.out.toStdString();
    const QList<QJsonObject> lines = reportLines(test::readFile(ws.file("report.json")));
    // Four arguments, four records: ok.jpg exists already, missing.jpg and the foreign name are
    // not on disk, which makes three skipped, and broken.jpg fails.
    ASSERT_EQ(lines.size(), 4);
    // Looked up by source name, so the test does not depend on the order of the records.
    QHash<QString, QJsonObject> bySource;
    for (const QJsonObject &line : lines)
        bySource.insert(fileNameOf(line["source"].toString()), line);
    const QJsonObject ok = bySource["ok.jpg"];
    EXPECT_EQ(ok["status"].toString(), "skipped");
    // For a photo skipped this way the output is the file that was already there.
    EXPECT_EQ(ok["output"].toString(), ws.file("out/ok.jpg"));
    EXPECT_EQ(ok["reason"].toString(), ws.file("out/ok.jpg") + " exists already");
    EXPECT_EQ(bySource["broken.jpg"]["status"].toString(), "failed");
    EXPECT_TRUE(bySource["broken.jpg"]["output"].isNull());
    EXPECT_FALSE(bySource["broken.jpg"]["reason"].toString().isEmpty());
    EXPECT_EQ(bySource["missing.jpg"]["status"].toString(), "skipped");
    EXPECT_EQ(bySource["missing.jpg"]["reason"].toString(), "no such file or folder");
    // A name that is not UTF-8: readable text, and its exact bytes in base64.
    const QJsonObject odd = bySource[displayFileName(decodeFileName(foreign))];
    // The base64 holds the full path and not just the name, so a reader can open the file from the
    // report alone.
    EXPECT_EQ(QByteArray::fromBase64(odd["source_base64"].toString().toLatin1()),
              encodeFileName(ws.file(decodeFileName(foreign))));
    // A name that is valid UTF-8 is exact as it stands and gets no second form.
    EXPECT_FALSE(ok.contains("source_base64"));

    // "-": the report on standard output, the lines for people on standard error.
    const Outcome toOut = ws.run({"--out", "out", "--report", "-", "ok.jpg"});
    EXPECT_EQ(toOut.code, 0);
    // Every line on standard output has to parse, so a progress or summary line straying into it
    // would fail here.
    const QList<QJsonObject> outLines = reportLines(toOut.out.toUtf8());
    ASSERT_EQ(outLines.size(), 1);
    EXPECT_EQ(outLines[0]["status"].toString(), "saved");
    // Without --skip-existing the name ok.jpg is taken, so the next number is used.
    EXPECT_EQ(outLines[0]["output"].toString(), ws.file("out/ok_1.jpg"));
    EXPECT_TRUE(toOut.err.contains("saved " + ws.file("out/ok_1.jpg") + "\n")) << toOut.err.toStdString();
    EXPECT_TRUE(toOut.err.endsWith("saved 1, skipped 0, failed 0\n")) << toOut.err.toStdString();
}

// Rebuilds the layout of "tree" below the output folder and sets two obstacles there. Four photos
// get through (top.jpg, the dotted one, the one behind the link and direct.jpg) and two are
// refused, hence exit code 1.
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

    // The second path leads out of the tree through ".."; given directly, the photo lands at the
    // top of the output folder.
    const Outcome run = ws.run({"--out", "out", "--keep-tree", "tree", "tree/../direct.jpg"});
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    // "sub" is the blocking file itself, still in place. linked/far.jpg is listed although
    // filesUnder follows no links, so "linked" was made as a real folder.
    EXPECT_EQ(filesUnder(out), QStringList({".../..x.jpg", "direct.jpg", "linked/far.jpg", "sub", "top.jpg"}));
    // Has to be checked apart: the list above would not show a photo written through the trap
    // link.
    EXPECT_EQ(filesUnder(outside), QStringList());
    EXPECT_TRUE(QFileInfo(ws.file("out/trap")).isSymLink());
    EXPECT_TRUE(run.err.contains("failed " + ws.file("tree/trap/caught.jpg") + ": refused output folder " +
                                 ws.file("out/trap") + ": it is a link or not a folder"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("failed " + ws.file("tree/sub/deeper/deep.jpg") + ": refused output folder "))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("saved 4, skipped 0, failed 2\n")) << run.out.toStdString();
}

// A photo that fails under a name that is not UTF-8 (CP1251 here): its report
// line is valid UTF-8 JSON whose reason shows the name as a person reads it,
// and the failure line names the photo once.
TEST(BatchCliTest, AFailingPhotoWithAForeignNameKeepsTheReportValid)
{
    Workspace ws;
    // Joined as bytes and decoded afterwards, so that the name passes through decodeFileName just
    // as an argument would.
    const QString photo = decodeFileName(encodeFileName(ws.file("")) + "\xCF\xF0\xE8\xE2\xE5\xF2.jpg");
    {
        const QByteArray broken = test::readFile(corpus("jpeg-edge/african_elephants_truncated_file.jpg"));
        QFile file;
        // Opened through the C library by raw bytes. AutoCloseHandle makes the QFile close the
        // handle at the end of this block, so the data is on disk before the command reads it.
        ASSERT_TRUE(file.open(::fopen(encodeFileName(photo).constData(), "wb"), QIODevice::WriteOnly,
                              QFileDevice::AutoCloseHandle));
        ASSERT_EQ(file.write(broken), broken.size());
    }

    const Outcome run = ws.run({"--report", "report.json", photo});

    EXPECT_EQ(run.code, 1);
    const QByteArray bytes = test::readFile(ws.file("report.json"));
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // wait for the rest and report nothing.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError means something only after
    // it.
    const QString text = utf8(bytes);
    EXPECT_FALSE(utf8.hasError()) << bytes.toStdString();
    const QList<QJsonObject> lines = reportLines(bytes);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["status"].toString(), "failed");
    const QString shown = displayFileName(photo);
    EXPECT_TRUE(lines[0]["reason"].toString().contains(shown)) << text.toStdString();
    // No lone surrogate, raw or escaped: strict JSON parsers refuse them.
    EXPECT_FALSE(lines[0]["reason"].toString().contains(QChar(0xDCCF)));
    // The same check for the escaped form: the byte CF is carried in text as U+DCCF, which JSON
    // could also write as an escape beginning with these letters.
    EXPECT_FALSE(bytes.contains("\\udc")) << bytes.toStdString();
    // The reason in the report contains the path, but the line for people already opens with it
    // and must not repeat it.
    EXPECT_EQ(run.err.count(shown), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith("failed " + shown + ": ")) << run.err.toStdString();
}

} // namespace
} // namespace vindrel
