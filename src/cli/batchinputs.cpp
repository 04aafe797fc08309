#include "cli/batchinputs.h"

#include "base/filename.h"
#include "base/pathtext.h"
#include "cli/batchfiles.h"
#include "photos/folderscan.h"
#include "pictures/pictureprobe.h"

#include <QFile>

namespace vindrel::cli {

namespace {

enum class SkipReason { Missing, NotPhoto, Unreadable, TooSmall };

SkipReason skipReasonOf(const QString &path, QString *text)
{
    if (pathKind(path) == PathKind::Missing) {
        *text = QStringLiteral("no such file or folder");
        return SkipReason::Missing;
    }
    int width = 0;
    int height = 0;
    if (!getPicSize(path, width, height)) {
        *text = hasForeignBytes(path) ? QStringLiteral("not a photo (the name is not valid UTF-8)")
                                      : QStringLiteral("not a photo");
        return SkipReason::NotPhoto;
    }
    if (width <= 0 || height <= 0) {
        *text = QStringLiteral("not a readable picture");
        return SkipReason::Unreadable;
    }
    *text = QStringLiteral("smaller than %1 x %1 (%2 x %3)").arg(kPhotoMinimum).arg(width).arg(height);
    return SkipReason::TooSmall;
}

} // namespace

// The names of a --files-from list: one a line (a CR before the line break is
// dropped) or, with -0, each ending with a NUL byte; every byte of a name kept.
// Empty names are ignored.
QStringList readNameList(const CommandLine &line, QIODevice *standardInput)
{
    QByteArray bytes;
    if (*line.filesFrom == kStandardStream) {
        if (!standardInput)
            throw UsageError(QStringLiteral("--files-from: no standard input"));
        bytes = standardInput->readAll();
    } else {
        QFile file;
        if (pathKind(*line.filesFrom) != PathKind::Other || !openByName(file, *line.filesFrom, QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("cannot read list %1").arg(displayFileName(*line.filesFrom)));
        bytes = file.readAll();
    }
    QStringList names;
    for (QByteArray name : bytes.split(line.nulSeparated ? '\0' : '\n')) {
        if (!line.nulSeparated && name.endsWith('\r'))
            name.chop(1);
        if (!name.isEmpty())
            names << decodeFileName(name);
    }
    return names;
}

PhotoCollector::PhotoCollector(QTextStream &err, bool quiet, Report &report) : mErr(err), mQuiet(quiet), mReport(report)
{
}

// A folder is searched like the window's folder scan; anything else is taken
// as a photo. Paths are made absolute, so one file named in two ways is listed
// once.
void PhotoCollector::addPath(const QString &argument)
{
    if (argument.isEmpty()) {
        skip(argument, true);
        return;
    }
    const QString path = absolutePath(argument);
    if (pathKind(path) != PathKind::Folder) {
        addPhoto(path, true, QString());
        return;
    }
    const QString prefix = withTrailingSeparator(path);
    scanFolder(
        path, [&](const QString &photo) { addPhoto(photo, false, dirOf(photo).mid(prefix.size())); },
        [] { return true; });
}

void PhotoCollector::addPhoto(const QString &path, bool direct, const QString &place)
{
    // A photo met twice is simply listed once.
    if (mList.contains(path))
        return;
    if (!mList.add(path)) {
        skip(path, direct);
        return;
    }
    if (!place.isEmpty())
        mPlaces.insert(path, place);
}

void PhotoCollector::skip(const QString &path, bool direct)
{
    QString why;
    const SkipReason reason = skipReasonOf(path, &why);
    ++mSkipped;
    if ((direct && reason != SkipReason::TooSmall) || reason == SkipReason::Missing)
        ++mFaults;
    if (!mQuiet)
        mErr << "skipped " << (path.isEmpty() ? QStringLiteral("''") : displayFileName(path)) << ": " << why << '\n';
    mReport.add(path, QString(), "skipped", why);
}

} // namespace vindrel::cli
