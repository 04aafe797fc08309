// Every file of the public corpus goes through the probe, the logo load and a
// stamp, and (when the probe sizes it) the composition; the outcome of each
// is checked against what its group is known to give, so that a change in
// any decoder path shows here at once. A run of vindrel-batch over copies of
// the damaged folders then checks that they are reported and the rest saved.

#include "base/error.h"
#include "cli/batchcli.h"
#include "pictures/fit.h"
#include "pictures/pictureprobe.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// What the probe gives for a file.
enum class ProbeSays {
    Size,     // its own size (as stored, or upright for EXIF-turned JPEGs)
    Nothing,  // 0 x 0: not decodable or beyond the limits
    NotPhoto, // false: not a photo extension
};

// What composing it gives (only asked when the probe gives a size).
enum class ComposeSays {
    Picture, // the fitted picture
    Fails,   // a vindrel::Error
};

struct Expected {
    ProbeSays probe;
    ComposeSays compose;
    bool logoLoads;
    // The size the probe must report; 0 when it is read from the file's own header here.
    int width = 0, height = 0;
};

QString relativeOf(const QString &path)
{
    return QDir(corpus(QString())).relativeFilePath(path);
}

bool isIn(const QString &name, const QStringList &names)
{
    return names.contains(name);
}

// The BMP Suite files whose header Qt's BMP reader (the one that loads BMP
// photos) does not take: 2-bit palettes, Huffman, RLE24, embedded JPEG or
// PNG, 64-bit pixels, odd header sizes. They read as 0 x 0.
const QStringList kUnreadableQuestionableBmps = {
    "pal1huffmsb.bmp", "pal2.bmp",     "pal2color.bmp", "pal8os2v2-16.bmp", "rgb24jpeg.bmp", "rgb24png.bmp",
    "rgb24rle24.bmp",  "rgb32h52.bmp", "rgba32abf.bmp", "rgba32h56.bmp",    "rgba64.bmp",
};

// The BMP Suite files Qt's reader takes but would decode wrongly: colour
// masks wider than 8 bits (black channels) and an OS/2 palette shorter than
// Qt reads (a picture read from the wrong place).
const QStringList kMisreadQuestionableBmps = {
    "rgb16-3103.bmp",     "rgb32-111110.bmp", "rgb32-7187.bmp",   "rgba16-1924.bmp",
    "rgba32-1010102.bmp", "rgba32-61754.bmp", "rgba32-81284.bmp", "pal8os2sp.bmp",
};

// Every expectation, by folder and name. Unknown files fail the walk, so a
// file added to the corpus needs a line here.
std::optional<Expected> expectationFor(const QString &relative)
{
    const QString folder = relative.section(u'/', 0, -2);
    const QString name = relative.section(u'/', -1);
    using P = ProbeSays;
    using C = ComposeSays;

    if (folder == "png-suite") {
        // The corrupt x* files: refused outright, except the one whose damage
        // (a CRC error in its data) only shows when the pixels are read.
        if (name.startsWith(u'x')) {
            if (name == "xcsn0g01.png")
                return Expected{P::Size, C::Fails, false};
            return Expected{P::Nothing, C::Fails, false};
        }
        return Expected{P::Size, C::Picture, true};
    }
    if (folder == "bmp-suite/g") {
        return Expected{P::Size, C::Picture, true};
    }
    if (folder == "bmp-suite/q") {
        if (isIn(name, kUnreadableQuestionableBmps))
            return Expected{P::Nothing, C::Fails, false};
        // Layouts Qt takes but decodes wrongly (colour masks of more than 8
        // bits, a palette running into the pixels): refused from the header.
        if (isIn(name, kMisreadQuestionableBmps))
            return Expected{P::Nothing, C::Fails, true};
        // Run-length data whose end mark comes rows before the last: cut short.
        if (isIn(name, {"pal4rlecut.bmp", "pal8rlecut.bmp"}))
            return Expected{P::Nothing, C::Fails, false};
        // A header the reader takes over a palette it then refuses: listed, then reported.
        if (name == "pal8oversizepal.bmp")
            return Expected{P::Size, C::Fails, false};
        return Expected{P::Size, C::Picture, true};
    }
    if (folder == "bmp-suite/b") {
        // Absurd sizes and broken headers are refused from the header.
        if (isIn(name, {"reallybig.bmp", "badwidth.bmp", "badbitcount.bmp", "badheadersize.bmp", "badplanes.bmp"}))
            return Expected{P::Nothing, C::Fails, false};
        // A palette claimed larger than the file: refused from the header.
        if (name == "badpalettesize.bmp")
            return Expected{P::Nothing, C::Fails, false};
        // A bitmap cut short would draw black rows: damaged, for photos and logos alike.
        if (name == "shortfile.bmp")
            return Expected{P::Nothing, C::Fails, false};
        // Run-length data drawing outside the picture, pixels naming colours
        // the palette lacks: damaged photos, listed then reported (Qt decodes
        // them without a word, so logos still load).
        if (name.startsWith("badrle") || name == "pal8badindex.bmp")
            return Expected{P::Size, C::Fails, true};
        // Bad densities and sizes the reader gets past.
        return Expected{P::Size, C::Picture, true};
    }
    if (folder == "bmp-suite/x")
        return Expected{P::Nothing, C::Fails, false};
    if (folder == "exif-orientation") {
        const bool landscape = name.startsWith("Landscape");
        return Expected{P::Size, C::Picture, true, landscape ? 1800 : 1200, landscape ? 1200 : 1800};
    }
    if (folder == "jpeg-edge") {
        if (name == "testorig.jpg")
            return Expected{P::Size, C::Picture, true, 227, 149};
        // libjpeg-turbo decodes arithmetic coding.
        if (name == "testimgari.jpg")
            return Expected{P::Size, C::Picture, true, 227, 149};
        // An 8-bit decoder cannot open 12-bit data at all.
        if (name == "monkey12.jpg")
            return Expected{P::Nothing, C::Fails, false};
        // The header is whole, the data cut off: listed, then reported.
        if (name == "african_elephants_truncated_file.jpg")
            return Expected{P::Size, C::Fails, false, 2048, 1536};
    }
    if (folder == "logos") {
        if (name.endsWith(".ico"))
            return Expected{P::NotPhoto, C::Fails, true};
        return Expected{P::Size, C::Picture, true};
    }
    if (folder == "photos") {
        // The one turned by its EXIF tag reports its upright size.
        if (name == "african_elephants_with_exif_orientation.jpg")
            return Expected{P::Size, C::Picture, true, 2048, 1536};
        return Expected{P::Size, C::Picture, true};
    }
    if (folder == "photos-other")
        return Expected{P::Size, C::Picture, true};
    if (folder == "tiff") {
        // Subsampled YCbCr TIFFs (and old-style JPEG in TIFF): libvips refuses them.
        if (isIn(name, {"dscf0013.tif", "zackthecat.tif"}))
            return Expected{P::Nothing, C::Fails, false};
        return Expected{P::Size, C::Picture, true};
    }
    return std::nullopt;
}

// A picture's stored size from its own header, read here without any decoder.
QSize headerSize(const QString &path)
{
    const QByteArray b = readFile(path);
    const auto *u = reinterpret_cast<const uchar *>(b.constData());
    if (b.startsWith("\x89PNG") && b.size() >= 24)
        return QSize(int(qFromBigEndian<quint32>(u + 16)), int(qFromBigEndian<quint32>(u + 20)));
    if (b.startsWith("BM") && b.size() >= 26) {
        if (qFromLittleEndian<quint32>(u + 14) == 12)
            return QSize(qFromLittleEndian<quint16>(u + 18), qFromLittleEndian<quint16>(u + 20));
        return QSize(qFromLittleEndian<qint32>(u + 18), qAbs(qFromLittleEndian<qint32>(u + 22)));
    }
    if (b.startsWith("\xFF\xD8")) {
        // Segment by segment to the first frame header of any kind (an EXIF
        // thumbnail inside APP1 has frame headers of its own).
        qsizetype i = 2;
        while (i + 4 <= b.size() && u[i] == 0xFF) {
            const uchar marker = u[i + 1];
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame && i + 9 <= b.size())
                return QSize(qFromBigEndian<quint16>(u + i + 7), qFromBigEndian<quint16>(u + i + 5));
            i += 2 + qFromBigEndian<quint16>(u + i + 2);
        }
    }
    return {};
}

// TIFF sizes come from a decoder-free reader too: Qt has none, so the walk
// takes the table below (all from the corpus' own description).
QSize tiffSize(const QString &name)
{
    static const QHash<QString, QSize> sizes = {
        {"rgb-3c-8b.tiff", {157, 151}},
        {"rgb-3c-16b.tiff", {157, 151}},
        {"minisblack-1c-8b.tiff", {157, 151}},
        {"minisblack-1c-16b.tiff", {157, 151}},
        {"miniswhite-1c-1b.tiff", {157, 151}},
        {"palette-1c-8b.tiff", {157, 151}},
        {"minisblack-2c-8b-alpha.tiff", {64, 64}},
        {"quad-lzw-compat.tiff", {512, 384}},
        {"quad-tile.jpg.tiff", {512, 384}},
        {"strike.tif", {256, 200}},
        {"pc260001.tif", {640, 480}},
        {"ladoga.tif", {158, 118}},
        {"jello.tif", {256, 192}},
        {"oxford.tif", {601, 81}},
        {"flower-rgb-contig-16.tif", {73, 43}},
        {"flower-separated-contig-08.tif", {73, 43}},
        {"Transparency-lzw.tif", {300, 300}},
        {"a6-portrait-vector-srgb.tiff", {1488, 2098}},
    };
    return sizes.value(name);
}

QStringList corpusFiles()
{
    QStringList files;
    QDirIterator it(corpus(QString()), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = relativeOf(path);
        if (relative.startsWith("LICENSES/") || relative == "README.md" || relative == "SHA256SUMS")
            continue;
        files << path;
    }
    files.sort();
    return files;
}

struct Outcome {
    bool probed = false;
    int width = -1, height = -1;
    std::optional<QSize> composed; // empty when composing threw
    QString composeError;
    bool logoLoaded = false;
};

// The composition every file goes through: a small picture with a palette
// logo stamped at the bottom-right corner.
ComposeSettings walkSettings()
{
    ComposeSettings s;
    s.maxSide = 96;
    s.zoom = 25;
    s.marginX = 3;
    s.marginY = -2;
    s.place = 2;
    return s;
}

Outcome runThrough(const QString &path, const Logo &stamp)
{
    Outcome o;
    o.probed = getPicSize(path, o.width, o.height);
    if (o.probed && o.width > 0) {
        try {
            const RgbImage picture = composePicture(path, walkSettings(), stamp);
            EXPECT_EQ(picture.pixels.size(), std::size_t(picture.width) * picture.height * 3);
            o.composed = QSize(picture.width, picture.height);
        } catch (const Error &e) {
            o.composeError = e.message();
        }
    }
    try {
        const Logo logo = Logo::load(path);
        o.logoLoaded = logo.isPresent();
        // Stamped into a small picture, partly outside it, at two sizes.
        RgbImage target(40, 30, 90);
        logo.drawInto(target, -5, -5, 50, 30);
        logo.drawInto(target, 30, 20, -200, 7);
        EXPECT_EQ(target.pixels.size(), std::size_t(40 * 30 * 3));
    } catch (const Error &) {
        o.logoLoaded = false;
    }
    return o;
}

long peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

TEST(CorpusWalk, EveryFileMeetsItsGroupsExpectation)
{
    const Logo stamp = Logo::load(corpus("logos/tango-24-start-here-palette-trns-gama.png"));
    const QStringList files = corpusFiles();
    ASSERT_GE(files.size(), 330);
    QSet<QString> groups;
    int composed = 0, refused = 0, unsized = 0;
    for (const QString &path : files) {
        const QString relative = relativeOf(path);
        SCOPED_TRACE(relative.toStdString());
        const std::optional<Expected> expected = expectationFor(relative);
        if (!expected) {
            ADD_FAILURE() << "no expectation for this corpus file";
            continue;
        }
        groups << relative.section(u'/', 0, -2);
        const Outcome o = runThrough(path, stamp);

        switch (expected->probe) {
        case ProbeSays::NotPhoto: EXPECT_FALSE(o.probed); break;
        case ProbeSays::Nothing:
            EXPECT_TRUE(o.probed);
            EXPECT_EQ(o.width, 0);
            EXPECT_EQ(o.height, 0);
            EXPECT_FALSE(isListablePhoto(path));
            ++unsized;
            break;
        case ProbeSays::Size: {
            EXPECT_TRUE(o.probed);
            QSize size(expected->width, expected->height);
            if (size.isEmpty())
                size = relative.startsWith("tiff/") ? tiffSize(relative.section(u'/', -1)) : headerSize(path);
            ASSERT_FALSE(size.isEmpty()) << "the walk cannot size this file itself";
            EXPECT_EQ(o.width, size.width());
            EXPECT_EQ(o.height, size.height());
            EXPECT_EQ(isListablePhoto(path), o.width >= kPhotoMinimum && o.height >= kPhotoMinimum);
            break;
        }
        }

        if (o.probed && o.width > 0) {
            if (expected->compose == ComposeSays::Picture) {
                ASSERT_TRUE(o.composed.has_value()) << o.composeError.toStdString();
                const Size fit = fitToBox(o.width, o.height, 96, 96);
                EXPECT_EQ(o.composed->width(), fit.width);
                EXPECT_EQ(o.composed->height(), fit.height);
                ++composed;
            } else {
                EXPECT_FALSE(o.composed.has_value()) << "a damaged file composed";
                // The failure names the file, so a batch can report it.
                EXPECT_TRUE(o.composeError.contains(path)) << o.composeError.toStdString();
                ++refused;
            }
        }
        EXPECT_EQ(o.logoLoaded, expected->logoLoads);
    }
    EXPECT_EQ(groups.size(), 11) << QStringList(groups.values()).join(", ").toStdString();
    EXPECT_GT(composed, 250);
    EXPECT_GE(refused, 4);
    EXPECT_GT(unsized, 25);
    // Nothing in the corpus needs much memory: no header was believed beyond reason.
    EXPECT_LT(peakResidentMb(), 1500);
}

namespace {

// Copies the corpus folders (relative names) into dest, keeping their layout.
void copyFolders(const QStringList &folders, const QString &dest)
{
    for (const QString &folder : folders) {
        QDirIterator it(corpus(folder), QDir::Files);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString to = dest + u'/' + relativeOf(from);
            QDir().mkpath(QFileInfo(to).absolutePath());
            ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
        }
    }
}

} // namespace

// vindrel-batch over copies of the damaged folders: the damaged files are
// reported on the error stream by path, every photo the walk above composes
// is saved into the output folder, and the exit code says some failed.
TEST(CorpusWalk, BatchCommandReportsDamagedFilesAndSavesTheRest)
{
    SandBox box;
    const QString in = box.mkdir("in");
    const QString out = box.mkdir("out");
    copyFolders({"jpeg-edge", "bmp-suite/b", "bmp-suite/x", "tiff"}, in);
    const QString settings = box.write("Config.ini", "[Resize]\nWidthHeight=64\n");

    QString outText, errText;
    QTextStream outStream(&outText), errStream(&errText);
    const int code = runBatchCommand({"--settings", settings, "--max-side", "80", "--no-logo", "--out", out, in},
                                     outStream, errStream, false);
    outStream.flush();
    errStream.flush();
    SCOPED_TRACE(errText.toStdString());
    EXPECT_EQ(code, kBatchSomeFailed);

    // What the walk's expectations say of the copied files.
    QStringList saved, failed, skipped;
    QDirIterator it(in, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(in).relativeFilePath(path);
        const std::optional<Expected> expected = expectationFor(relative);
        ASSERT_TRUE(expected.has_value()) << relative.toStdString();
        // The folder scan takes .jpg, .jpe, .jpeg, .bmp and .png names only.
        if (!QRegularExpression(R"(\.(jpe?g|jpe|bmp|png)$)", QRegularExpression::CaseInsensitiveOption)
                 .match(path)
                 .hasMatch())
            continue;
        int w = 0, h = 0;
        getPicSize(path, w, h);
        if (w < kPhotoMinimum || h < kPhotoMinimum)
            skipped << path;
        else if (expected->compose == ComposeSays::Picture)
            saved << QFileInfo(path).completeBaseName();
        else
            failed << path;
    }
    ASSERT_FALSE(saved.isEmpty());
    ASSERT_FALSE(failed.isEmpty());

    for (const QString &path : failed)
        EXPECT_TRUE(errText.contains(path)) << "not reported: " << path.toStdString();
    for (const QString &path : skipped)
        EXPECT_TRUE(errText.contains(path)) << "not reported as skipped: " << path.toStdString();

    // Exactly the composable photos were saved, each a whole picture of the fitted size.
    QStringList written = QDir(out).entryList(QDir::Files, QDir::Name);
    QStringList expectedNames;
    for (const QString &base : saved)
        expectedNames << base + ".jpg";
    expectedNames.sort();
    EXPECT_EQ(written, expectedNames);
    for (const QString &name : written) {
        int w = 0, h = 0;
        EXPECT_TRUE(getPicSize(out + u'/' + name, w, h));
        EXPECT_TRUE(w == 80 || h == 80) << name.toStdString() << " is " << w << " x " << h;
    }
    // The run's own count agrees.
    EXPECT_TRUE(outText.contains(QStringLiteral("saved %1,").arg(saved.size()))) << outText.toStdString();
}
