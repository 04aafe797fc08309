#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace vindrel::cli {

// Shows the run: on a terminal one line redrawn in place with a bar, the count
// and the photo's name; otherwise one plain line per saved file. Other lines
// go to err: failures always, the rest (photos found saved, notes, warnings)
// not when quiet.
class Progress {
public:
    // Progress over photos (kept by reference), shown on out and err.
    Progress(QTextStream &out, QTextStream &err, bool terminal, bool quiet, const QStringList &photos);

    // Draws the empty bar before the first photo is done.
    void begin();
    // Tells that photos[index] was saved as name.
    void saved(int index, const QString &name);
    // Tells that an output made from photos[index] exists already.
    void exists(int index, const QString &output);
    // Tells that photos[index] failed, and why.
    void failed(int index, const QString &why);
    // Tells a line on err; when quiet, only if it tells a fault.
    void tell(const QString &line, bool fault);
    // Takes warnings (drained from where they gather) to show before each
    // line, as "warning: " lines; none are shown when quiet.
    void setWarnings(std::function<QStringList()> take) { mTakeWarnings = std::move(take); }
    // Ends the bar's line (after the warnings still waiting), so that what
    // follows starts on a line of its own.
    void end();

private:
    static constexpr int kBarWidth = 20;
    static constexpr int kNameWidth = 40;

    void toErr(const QString &text);
    void showWarnings();
    void draw(int done, const QString &photo);
    void clearBar();

    QTextStream &mOut;
    QTextStream &mErr;
    const bool mBar;
    const bool mLines;
    const bool mQuiet;
    const QStringList &mPhotos;
    std::function<QStringList()> mTakeWarnings;
    int mShown = 0; // characters of the bar line now on screen
};

} // namespace vindrel::cli
