#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vindrel::cli {

// Shows the run: on a terminal one line redrawn in place with a bar, the count
// and the photo's name; otherwise one plain line per saved file. Skipped and
// failed photos always go to err (skipped ones not when quiet).
class Progress {
public:
    // Progress over photos (kept by reference), shown on out and err.
    Progress(QTextStream &out, QTextStream &err, bool terminal, bool quiet, const QStringList &photos);

    // Draws the empty bar before the first photo is done.
    void begin();
    // Tells that photos[index] was saved as name.
    void saved(int index, const QString &name);
    // Tells that photos[index] was skipped, and why.
    void skipped(int index, const QString &why);
    // Tells that photos[index] failed, and why.
    void failed(int index, const QString &why);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void end();

private:
    static constexpr int kBarWidth = 20;
    static constexpr int kNameWidth = 40;

    void toErr(const QString &text);
    void draw(int done, const QString &photo);
    void clearBar();

    QTextStream &mOut;
    QTextStream &mErr;
    const bool mBar;
    const bool mLines;
    const bool mQuiet;
    const QStringList &mPhotos;
    int mShown = 0; // characters of the bar line now on screen
};

} // namespace vindrel::cli
