// BMP photos: a bitmap cut short is damaged for the probe, the loader and the
// logo alike, and the decode limit is ours (256 MB), not Qt's.

#include "base/error.h"
#include "pictures/bmpformat.h"
#include "pictures/fittedloader.h"
#include "pictures/photoformat.h"
#include "pictures/pictureprobe.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// The 54-byte header of an uncompressed 24-bit bitmap of w x h.
QByteArray bmpHeader(qint32 w, qint32 h)
{
    const quint32 rowBytes = (quint32(w) * 3 + 3) / 4 * 4;
    return QByteArray("BM", 2) + le32(54 + rowBytes * quint32(qAbs(h))) + le32(0) + le32(54) + le32(40) +
           le32(quint32(w)) + le32(quint32(h)) + le16(1) + le16(24) + le32(0) + le32(0) + le32(2835) + le32(2835) +
           le32(0) + le32(0);
}

// A whole w x h bitmap of black rows: the header, then the file grown to its
// full length (the rows are a hole in the file, so it costs no disk and no time).
QString wholeBitmap(const SandBox &box, const QString &name, qint32 w, qint32 h)
{
    const QString path = box.write(name, bmpHeader(w, h));
    QFile file(path);
    const qint64 rowBytes = (qint64(w) * 3 + 3) / 4 * 4;
    EXPECT_TRUE(file.resize(54 + rowBytes * qAbs(h)));
    return path;
}

struct Outcome {
    bool probed = false;
    int w = -1, h = -1;
    bool loads = false;
    bool logoLoads = false;
};

Outcome tryAll(const QString &path)
{
    Outcome o;
    o.probed = getPicSize(path, o.w, o.h);
    try {
        loadPicFitted(path, 100, 100);
        o.loads = true;
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
    try {
        Logo::load(path);
        o.logoLoads = true;
    } catch (const Error &) {
    }
    return o;
}

} // namespace

// A bitmap cut short would decode with black rows where its data is missing:
// the probe gives 0 x 0 (so it is never listed), the loader and the logo refuse it.
TEST(BmpPhoto, CutShortIsRefusedEverywhere)
{
    SandBox box;
    const Outcome corpusShort = tryAll(corpus("bmp-suite/b/shortfile.bmp"));
    EXPECT_TRUE(corpusShort.probed);
    EXPECT_EQ(corpusShort.w, 0);
    EXPECT_EQ(corpusShort.h, 0);
    EXPECT_FALSE(corpusShort.loads);
    EXPECT_FALSE(corpusShort.logoLoads);

    // Every bitmap of the good suite, whole and then cut: by half its data and
    // just after its header; uncompressed ones also by one byte (a run-length
    // bitmap may lose the last byte of its end mark and still hold every row).
    const QStringList names = QDir(corpus("bmp-suite/g")).entryList({"*.bmp"}, QDir::Files);
    int cutTried = 0;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray whole = readFile(corpus("bmp-suite/g/" + name));
        const quint32 dataAt = qFromLittleEndian<quint32>(whole.constData() + 10);
        const Outcome intact = tryAll(box.write("whole-" + name, whole));
        EXPECT_GT(intact.w, 0);
        EXPECT_TRUE(intact.loads);
        EXPECT_TRUE(intact.logoLoads);
        const bool runLength = bmpIsRunLength(whole.left(34));
        EXPECT_EQ(runLength, name.contains("rle"));
        QList<qsizetype> cuts = {dataAt + (whole.size() - dataAt) / 2, dataAt};
        if (!runLength)
            cuts << whole.size() - 1;
        for (const qsizetype cut : cuts) {
            SCOPED_TRACE(cut);
            const Outcome o = tryAll(box.write(QString("cut%1-%2").arg(cut).arg(name), whole.left(cut)));
            EXPECT_TRUE(o.probed);
            EXPECT_EQ(o.w, 0);
            EXPECT_EQ(o.h, 0);
            EXPECT_FALSE(o.loads);
            EXPECT_FALSE(o.logoLoads);
            ++cutTried;
        }
    }
    EXPECT_GT(cutTried, 70);
}

// The rule itself, on headers alone.
TEST(BmpPhoto, CutShortRuleCountsRowsFromTheDataOffset)
{
    const QByteArray head = bmpHeader(10, 4); // rows of 32 bytes from offset 54
    EXPECT_FALSE(bmpIsCutShort(head, 54 + 4 * 32, 10, 4));
    EXPECT_FALSE(bmpIsCutShort(head, 54 + 4 * 32 + 7, 10, 4));
    EXPECT_TRUE(bmpIsCutShort(head, 54 + 4 * 32 - 1, 10, 4));
    EXPECT_TRUE(bmpIsCutShort(head.left(20), 20, 10, 4));
    // Run-length data is walked: two rows (a run, end of line) then the end
    // mark is whole; without the mark but with every row too; one row is not.
    QByteArray rle = head;
    qToLittleEndian<quint32>(1, rle.data() + 30);
    EXPECT_TRUE(bmpIsRunLength(rle));
    EXPECT_FALSE(bmpIsRunLength(head));
    const auto cutShort = [](const QByteArray &file, int w, int h) { return bmpIsCutShort(file, file.size(), w, h); };
    const QByteArray row = QByteArray("\x0A\x05\x00\x00", 4);
    const QByteArray twoRows = rle + row + row;
    EXPECT_FALSE(cutShort(twoRows + QByteArray("\x00\x01", 2), 10, 2));
    EXPECT_FALSE(cutShort(twoRows, 10, 2));
    EXPECT_TRUE(cutShort(rle + row, 10, 2));
    // Pixels as they are, whose bytes run past the end.
    EXPECT_TRUE(cutShort(rle + QByteArray("\x00\x08\x01\x02", 4), 8, 1));
    // The end mark: once the last row has begun the bitmap is whole, before it is cut.
    const QByteArray end = QByteArray("\x00\x01", 2);
    const QByteArray run = QByteArray("\x0A\x05", 2);
    EXPECT_FALSE(cutShort(rle + row + run + end, 10, 2));
    EXPECT_TRUE(cutShort(rle + row + end, 10, 2));
    EXPECT_TRUE(cutShort(twoRows + end, 10, 4));

    // Runs drawing outside the picture: past the end of a row, or below the last one.
    EXPECT_FALSE(bmpRunsOverflow(twoRows + end, 10, 2));
    EXPECT_TRUE(bmpRunsOverflow(rle + QByteArray("\x0B\x05", 2) + end, 10, 1));
    EXPECT_TRUE(bmpRunsOverflow(twoRows + run + end, 10, 2));
    EXPECT_TRUE(bmpRunsOverflow(rle + QByteArray("\x00\x02\x08\x00", 4) + run + end, 10, 1)); // a move, then 10 more
    EXPECT_FALSE(bmpRunsOverflow(head, 10, 4)); // not run-length data at all
}

// A run-length bitmap whose height was raised far above its rows (a picture
// Qt would fill with black below them) is refused as cut, like a cut one.
TEST(BmpPhoto, RunLengthEndingBeforeItsHeightIsCut)
{
    SandBox box;
    for (const char *name : {"pal4rle.bmp", "pal8rle.bmp"}) {
        SCOPED_TRACE(name);
        QByteArray raised = readFile(corpus(QStringLiteral("bmp-suite/g/") + name));
        qToLittleEndian<qint32>(20000, raised.data() + 22);
        const QString path = box.write(name, raised);
        const Outcome o = tryAll(path);
        EXPECT_TRUE(o.probed);
        EXPECT_EQ(o.w, 0);
        EXPECT_EQ(o.h, 0);
        EXPECT_FALSE(o.loads);
        EXPECT_FALSE(o.logoLoads);
        try {
            QString damage;
            loadPicFitted(path, 100, 100, false, &damage);
            ADD_FAILURE() << "loaded";
        } catch (const Error &e) {
            EXPECT_EQ(e.reason(), ErrorReason::CutShort);
            EXPECT_TRUE(e.message().contains(QStringLiteral("файл BMP обрезан"))) << e.message().toStdString();
        }
    }
}

// A valid 6000 x 6000 bitmap needs 144 MB decoded, above Qt's own default
// limit (128 MB) but within ours (256 MB): it is listed and loads. One just
// over our limit is refused from its header by the probe and the loader.
TEST(BmpPhoto, DecodeLimitIsOurs)
{
    SandBox box;
    const QString big = wholeBitmap(box, "big.bmp", 6000, 6000);
    int w = 0, h = 0;
    ASSERT_TRUE(getPicSize(big, w, h));
    EXPECT_EQ(w, 6000);
    EXPECT_EQ(h, 6000);
    const RgbImage fitted = loadPicFitted(big, 300, 300);
    EXPECT_EQ(fitted.width, 300);
    EXPECT_EQ(fitted.height, 300);
    EXPECT_EQ(channelMeans(fitted).r, 0.0);

    // 8193 x 8193 at four bytes a pixel is just over 256 MB.
    const QString over = wholeBitmap(box, "over.bmp", 8193, -8193);
    ASSERT_TRUE(getPicSize(over, w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    const QString refusal = thrownMessage([&] { loadPicFitted(over, 300, 300); });
    EXPECT_TRUE(refusal.contains(QStringLiteral("слишком велико"))) << refusal.toStdString();
    // Just under the limit (8192 x 8192, exactly 256 MB) is still sized.
    const QString at = wholeBitmap(box, "at.bmp", 8192, 8192);
    ASSERT_TRUE(getPicSize(at, w, h));
    EXPECT_EQ(w, 8192);
}

// Bitmaps that leave pixels unwritten (run-length data that skips pixels,
// or, damaged and kept, jumps past the rows) or, damaged and kept, use palette
// entries they do not store give the same picture whatever the memory held
// before: the heap is filled with a different pattern before each load.
TEST(BmpPhoto, DamagedBitmapsDecodeTheSameEveryTime)
{
    for (const char *name : {"bmp-suite/b/badrle.bmp", "bmp-suite/b/badrle4bis.bmp", "bmp-suite/b/pal8badindex.bmp",
                             "bmp-suite/q/pal8rletrns.bmp"}) {
        SCOPED_TRACE(name);
        std::vector<RgbImage> pictures;
        for (const char pattern : {'\x11', '\xEE'}) {
            {
                std::vector<std::unique_ptr<char[]>> blocks;
                for (int i = 0; i < 64; ++i) {
                    blocks.emplace_back(new char[32 * 1024]);
                    std::memset(blocks.back().get(), pattern, 32 * 1024);
                }
            }
            QString damage;
            pictures.push_back(loadPicFitted(corpus(name), 300, 300, false, &damage));
        }
        ASSERT_FALSE(pictures[0].isEmpty());
        EXPECT_EQ(pictures[0].pixels, pictures[1].pixels);
    }
}
