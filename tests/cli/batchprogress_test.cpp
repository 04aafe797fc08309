/*
 * Feeds Progress a fixed series of events and compares, character by character, what it writes to
 * an output and an error stream, both backed by strings. On a terminal it redraws one bar in
 * place; otherwise it writes a line per event, and quiet leaves only the failures. Events name a
 * photo by its index in the list given to the constructor, between begin() and end(). A last test
 * checks which libvips warning texts VipsWarnings lets through.
 */
#include "cli/batchprogress.h"
#include "cli/batchwarnings.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

#include <ostream>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel::cli {
namespace {

// What a Progress wrote to its two streams.
struct Shown {
    QString out;
    QString err;
};

// Runs the events every run goes through: one photo saved, one skipped, one failed.
Shown showRun(const QStringList &photos, bool terminal, bool quiet)
{
    // The streams write into these two strings, so shown is declared first. The indices 0, 1 and 2
    // used below mean that photos must hold at least three entries.
    Shown shown;
    QTextStream out(&shown.out);
    QTextStream err(&shown.err);
    Progress progress(out, err, terminal, quiet, photos);
    progress.begin();
    progress.saved(0, QStringLiteral("/o/a.jpg"));
    progress.exists(1, QStringLiteral("/o/b.jpg"));
    progress.failed(2, QStringLiteral("bad"));
    progress.end();
    out.flush();
    err.flush();
    return shown;
}

TEST(BatchProgressTest, OnATerminalOneLineIsRedrawnAndMessagesGetLinesOfTheirOwn)
{
    // 45 letters and ".jpg" make 49 characters, over the limit of 40, so the bar shows 37 letters
    // and three dots.
    const QString longName = QString(45, u'a') + QStringLiteral(".jpg");
    const QStringList photos{"/p/" + longName, "/p/short.jpg", "/p/b.jpg"};
    Shown shown;
    QTextStream out(&shown.out);
    QTextStream err(&shown.err);
    Progress progress(out, err, true, false, photos);
    progress.begin();
    progress.saved(0, QStringLiteral("/o/") + longName);
    progress.saved(1, QStringLiteral("/o/short.jpg"));
    progress.failed(2, QStringLiteral("broken"));
    progress.end();
    out.flush();
    err.flush();

    // A name longer than 40 characters is cut to 37 and "..."; a shorter line
    // is padded with spaces over what the longer one left; the bar is wiped
    // before a message goes to err, and the last line ends with a line break.
    const QString firstLine = QStringLiteral("[######..............] 1/3 ") + QString(37, u'a') + QStringLiteral("...");
    // The bar has 20 cells and rounds down: 1 of 3 gives 6 cells (6.67) and 2 of 3 gives 13
    // (13.33).
    const QString secondLine = QStringLiteral("[#############.......] 2/3 short.jpg");
    // Every redraw starts with a carriage return. The first line has 67 characters and the second
    // 36, so 31 spaces cover the rest. The wipe before the failure message needs only 36 spaces,
    // as the remainder is blank already. It ends with a carriage return of its own, hence two in a
    // row before the last bar, which gets no padding because nothing is left to cover.
    const QString expected = QStringLiteral("\r[....................] 0/3 ") + u'\r' + firstLine + u'\r' + secondLine +
                             QString(firstLine.size() - secondLine.size(), u' ') + u'\r' +
                             QString(secondLine.size(), u' ') + u'\r' +
                             QStringLiteral("\r[####################] 3/3 b.jpg\n");
    EXPECT_EQ(shown.out, expected);
    EXPECT_EQ(shown.err, QStringLiteral("failed /p/b.jpg: broken\n"));
}

TEST(BatchProgressTest, WithoutATerminalOrWhenQuietNoBarIsDrawn)
{
    const QStringList photos{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"};
    struct Case {
        const char *name;
        bool terminal;
        bool quiet;
        QString out;
        QString err;
    };
    // Without a terminal, saved files go to the output stream, while photos that exist already and
    // failures go to the error stream. Quiet drops the first two kinds, and it wins over the
    // terminal flag in the last row.
    const Case cases[] = {
        {"a line per saved file", false, false, QStringLiteral("saved /o/a.jpg\n"),
         QStringLiteral("exists /p/b.jpg: saved already as /o/b.jpg\nfailed /p/c.jpg: bad\n")},
        {"quiet: only failures", false, true, QString(), QStringLiteral("failed /p/c.jpg: bad\n")},
        {"quiet on a terminal: no bar either", true, true, QString(), QStringLiteral("failed /p/c.jpg: bad\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Shown shown = showRun(photos, c.terminal, c.quiet);
        EXPECT_EQ(shown.out, c.out);
        EXPECT_EQ(shown.err, c.err);
    }
}

TEST(BatchProgressTest, AFailureLineNamesThePhotoOnce)
{
    const QStringList photos{"/p/c.jpg"};
    struct Case {
        QString why;
        QString line;
    };
    // When the reason holds the photo's own path followed by a colon, only the text after it is
    // kept, since the line already starts with that path. In the last row /o/c_.jpg is a different
    // path, so the whole reason stays.
    const Case cases[] = {
        {QStringLiteral("bad"), QStringLiteral("failed /p/c.jpg: bad\n")},
        {QStringLiteral("Не удалось прочитать фотографию /p/c.jpg: файл JPEG повреждён"),
         QStringLiteral("failed /p/c.jpg: файл JPEG повреждён\n")},
        // Another file named in the reason stays named.
        {QStringLiteral("Не удалось создать файл «/o/c_.jpg»: нет места на диске"),
         QStringLiteral("failed /p/c.jpg: Не удалось создать файл «/o/c_.jpg»: нет места на диске\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why.toStdString());
        Shown shown;
        QTextStream out(&shown.out);
        QTextStream err(&shown.err);
        // Quiet is on and begin() is not called: a failure is still written in full.
        Progress progress(out, err, false, true, photos);
        progress.failed(0, c.why);
        err.flush();
        EXPECT_EQ(shown.err, c.line);
    }
}

TEST(BatchProgressTest, AnEmptyRunDrawsNothing)
{
    Shown shown;
    QTextStream out(&shown.out);
    QTextStream err(&shown.err);
    const QStringList photos;
    Progress progress(out, err, true, false, photos);
    // Even on a terminal, zero photos give no 0/0 bar and no closing line break.
    progress.begin();
    progress.end();
    out.flush();
    EXPECT_EQ(shown.out, QString());
    EXPECT_EQ(shown.err, QString());
}

} // namespace
} // namespace vindrel::cli

namespace vindrel::cli {
namespace {

// The decision rests on the text alone. Remarks about profiles and tiles are held back, and so is
// a text of nothing but spaces, while damaged data and an unknown compression are shown.
TEST(BatchWarningsTest, OnlyWarningsTheUserCanActOnAreShown)
{
    const struct {
        const char *text;
        bool shown;
    } cases[] = {
        {"heifload: ignoring nclx profile", false},
        {"error in tile 0 x 160", false},
        {"iCCP: known incorrect sRGB profile", false},
        {"  ", false},
        {"VipsJpeg: Corrupt JPEG data: 12 extraneous bytes before marker 0xd9", true},
        {"tiff2vips: unknown compression", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VipsWarnings::worthShowing(QString::fromLatin1(c.text)), c.shown);
    }
}

} // namespace
} // namespace vindrel::cli
