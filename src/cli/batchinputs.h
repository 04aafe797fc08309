#pragma once

#include "cli/batchoptions.h"
#include "cli/batchreport.h"
#include "photos/photolist.h"

#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vindrel::cli {

// The names of the --files-from list, read from its file or from standardInput; throws UsageError.
QStringList readNameList(const CommandLine &line, QIODevice *standardInput);

// Lists the photos of the paths named, once each, and tells on err and in the
// report what it skips.
class PhotoCollector {
public:
    // A collector telling its skips on err (unless quiet) and in report.
    PhotoCollector(QTextStream &err, bool quiet, Report &report);

    // Adds a photo, or the photos of a folder and its subfolders.
    void addPath(const QString &argument);

    // The photos listed so far, absolute, in the order met.
    const QStringList &photos() const { return mList.entries(); }
    // How many paths were skipped.
    int skipped() const { return mSkipped; }
    // Skips that make the exit status 1: a path given directly that is
    // missing or not a photo, a name found in a folder that cannot be opened.
    int faults() const { return mFaults; }
    // The folder below its folder PATH that a photo was found in ("" for a
    // photo named directly).
    QString placeOf(const QString &photo) const { return mPlaces.value(photo); }

private:
    void addPhoto(const QString &path, bool direct, const QString &place);
    void skip(const QString &path, bool direct);

    QTextStream &mErr;
    bool mQuiet;
    Report &mReport;
    PhotoList mList;
    QHash<QString, QString> mPlaces;
    int mSkipped = 0;
    int mFaults = 0;
};

} // namespace vindrel::cli
