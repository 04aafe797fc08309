/*
 * Shows a run's progress on two streams: the bar or the plain "saved" lines on one, all other
 * messages on the other. Each report first drains the waiting warnings, then writes its line, then
 * redraws the bar if there is one. mShown ties the steps together: it holds the length of the bar
 * on screen, so that toErr() can wipe it before writing and end() knows whether a line is still
 * open.
 */
#include "cli/batchprogress.h"

#include "base/filename.h"
#include "base/pathtext.h"

#include <algorithm>

namespace vindrel::cli {

// At most one of mBar and mLines is true, and neither when quiet. The list of photos has to
// outlive this object.
Progress::Progress(QTextStream &out, QTextStream &err, bool terminal, bool quiet, const QStringList &photos)
    : mOut(out), mErr(err), mBar(terminal && !quiet), mLines(!terminal && !quiet), mQuiet(quiet), mPhotos(photos)
{
}

void Progress::begin()
{
    // draw() divides by the number of photos, so an empty list must not reach it.
    if (mBar && !mPhotos.isEmpty())
        draw(0, QString());
}

void Progress::saved(int index, const QString &name)
{
    showWarnings();
    if (mLines) {
        mOut << "saved " << displayFileName(name) << '\n';
        mOut.flush();
    }
    // The count shown is the index plus one, so it climbs steadily only if photos are reported in
    // list order.
    if (mBar)
        draw(index + 1, mPhotos[index]);
}

void Progress::exists(int index, const QString &output)
{
    showWarnings();
    if (!mQuiet)
        toErr(QStringLiteral("exists %1: saved already as %2")
                  .arg(displayFileName(mPhotos[index]), displayFileName(output)));
    if (mBar)
        draw(index + 1, mPhotos[index]);
}

void Progress::failed(int index, const QString &why)
{
    // The line names the photo once: a reason that begins by naming it
    // ("cannot read photo /p/b.jpg: …") is given from after the name.
    showWarnings();
    const QString name = displayFileName(mPhotos[index]);
    const QString named = name + QStringLiteral(": ");
    // For "cannot read photo /p/b.jpg: cut short" and the name "/p/b.jpg", the match is at 18 and
    // is 10 long, so the reason starts at 28: "cut short".
    const qsizetype at = why.indexOf(named);
    const QString reason = at >= 0 ? why.mid(at + named.size()) : why;
    toErr(QStringLiteral("failed %1: %2").arg(name, reason));
    if (mBar)
        draw(index + 1, mPhotos[index]);
}

void Progress::tell(const QString &line, bool fault)
{
    showWarnings();
    if (fault || !mQuiet)
        toErr(line);
}

void Progress::showWarnings()
{
    if (!mTakeWarnings)
        return;
    // The warnings are taken even when quiet, so they do not pile up at their source.
    for (const QString &warning : mTakeWarnings()) {
        if (!mQuiet)
            toErr(QStringLiteral("warning: ") + warning);
    }
}

void Progress::end()
{
    showWarnings();
    // Showing warnings may have wiped the bar already; then the cursor is at the start of a line
    // and no break is needed.
    if (mShown > 0)
        mOut << '\n';
    mShown = 0;
}

void Progress::toErr(const QString &text)
{
    // Both streams may share one terminal, where the text would otherwise run on behind the bar.
    // The bar stays away until the next draw().
    clearBar();
    mErr << text << '\n';
    mErr.flush();
}

void Progress::draw(int done, const QString &photo)
{
    const int total = int(mPhotos.size());
    // Rounds down, so the bar is full only at the end: 1 of 3 photos fills 6 of 20 places, 3 of 3
    // all 20. The 64-bit product cannot overflow.
    const int filled = int(qint64(done) * kBarWidth / total);
    QString name = displayFileName(fileNameOf(photo));
    // A longer name is cut to 37 characters plus three dots, 40 in all.
    if (name.size() > kNameWidth)
        name = name.left(kNameWidth - 3) + QStringLiteral("...");
    // The name is filled in last, so a "%1" inside it is not replaced by a later arg().
    const QString line = QStringLiteral("[%1%2] %3/%4 %5")
                             .arg(QString(filled, u'#'), QString(kBarWidth - filled, u'.'))
                             .arg(done)
                             .arg(total)
                             .arg(name);
    // Spaces wipe what a longer previous line left behind.
    mOut << '\r' << line << QString(std::max<qsizetype>(0, mShown - line.size()), u' ');
    // The line has no line break, so it is flushed by hand to appear at once.
    mOut.flush();
    mShown = int(line.size());
}

void Progress::clearBar()
{
    if (mShown == 0)
        return;
    // The second return puts the cursor back at the start, where the next text begins.
    mOut << '\r' << QString(mShown, u' ') << '\r';
    mOut.flush();
    mShown = 0;
}

} // namespace vindrel::cli
