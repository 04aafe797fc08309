#include "cli/batchinputs.h"

#include "base/filename.h"
#include "base/pathtext.h"
#include "cli/batchfiles.h"
#include "cli/batchmessages.h"
#include "photos/folderscan.h"
#include "pictures/photoformat.h"
#include "pictures/photosource.h"
#include "pictures/pictureprobe.h"
#include "pipeline/ownoutput.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace vindrel::cli {

namespace {

// A list is read from what it names as long as that ends by itself: a file,
// a pipe, a socket or a terminal, never a device such as /dev/zero.
void refuseDevices(int fd, const QString &what)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        throw UsageError(QStringLiteral("cannot read list %1: a folder").arg(what));
    if ((S_ISCHR(info.st_mode) && !::isatty(fd)) || S_ISBLK(info.st_mode))
        throw UsageError(QStringLiteral("cannot read list %1: a device, not a list of names").arg(what));
}

// Everything the device gives, up to the limit.
QByteArray readBounded(QIODevice &device, const QString &what)
{
    QByteArray bytes;
    for (;;) {
        const QByteArray chunk = device.read(1 << 16);
        if (chunk.isEmpty())
            return bytes;
        bytes += chunk;
        if (bytes.size() > kMaxNameListBytes)
            throw UsageError(QStringLiteral("cannot read list %1: longer than %2 MiB; split it (split -l, or split "
                                            "-t '\\0' for -0 lists)")
                                 .arg(what)
                                 .arg(kMaxNameListBytes >> 20));
    }
}

// The status a photo refused for this reason gets.
Status statusOf(ErrorReason reason)
{
    switch (reason) {
    case ErrorReason::Missing: return Status::Missing;
    case ErrorReason::NotPhoto:
    case ErrorReason::NotAFile:
    case ErrorReason::TooSmall:
    case ErrorReason::OwnOutput: return Status::NotPhoto;
    default: return Status::Failed;
    }
}

// A refusal that makes the exit status 1: a failure, or a path named directly
// that is missing or no photo at all (a small photo and an output of this
// program are not).
bool isFault(Status status, ErrorReason reason, bool direct)
{
    if (status == Status::Failed)
        return true;
    return direct && reason != ErrorReason::TooSmall && reason != ErrorReason::OwnOutput;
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
        const QString what = QStringLiteral("from standard input");
        if (const auto *file = qobject_cast<QFileDevice *>(standardInput))
            refuseDevices(file->handle(), what);
        bytes = readBounded(*standardInput, what);
    } else {
        const QString what = displayFileName(*line.filesFrom);
        QFile file;
        if (pathKind(*line.filesFrom) == PathKind::Missing || !openByName(file, *line.filesFrom, QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("cannot read list %1").arg(what));
        refuseDevices(file.handle(), what);
        bytes = readBounded(file, what);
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

PhotoCollector::PhotoCollector(std::function<QStringList()> warningsOf) : mWarningsOf(std::move(warningsOf)) { }

// A folder is searched like the window's folder scan; anything else is taken
// as a photo. Paths are made absolute, so one file named in two ways is listed
// once.
void PhotoCollector::addPath(const QString &argument)
{
    if (argument.isEmpty()) {
        refuse(argument, argument, ErrorReason::Missing, QString(), true);
        return;
    }
    const QString path = absolutePath(argument);
    if (pathKind(path) != PathKind::Folder) {
        addPhoto(path, argument, true, QString());
        return;
    }
    const QString prefix = withTrailingSeparator(path);
    const QString givenPrefix = withTrailingSeparator(argument);
    scanFolder(
        path,
        [&](const QString &photo) {
            addPhoto(photo, givenPrefix + photo.mid(prefix.size()), false, dirOf(photo).mid(prefix.size()));
        },
        [] { return true; },
        [&](const QString &folder, int error) {
            refuse(folder, givenPrefix + folder.mid(prefix.size()), reasonOfSystemError(error, ErrorReason::ReadFailed),
                   systemErrorDetail(error), true);
        });
}

void PhotoCollector::addPhoto(const QString &path, const QString &given, bool direct, const QString &place)
{
    // A photo met twice is simply listed once.
    if (mList.contains(path))
        return;
    if (pathKind(path) == PathKind::Missing) {
        refuse(path, given, ErrorReason::Missing, QString(), direct);
        return;
    }
    if (!outputMarkAt(path).isEmpty()) {
        refuse(path, given, ErrorReason::OwnOutput, QString(), direct);
        return;
    }
    if (!isRegularFile(path) || !isPhotoExtension(extOf(path))) {
        refuse(path, given, isRegularFile(path) ? ErrorReason::NotPhoto : ErrorReason::NotAFile, QString(), direct);
        return;
    }
    const PhotoSource source(path);
    const Size size = source.uprightSize();
    if (!source.isReadable()) {
        refuse(path, given, source.errorReason(), source.errorDetail(), direct);
        return;
    }
    if (size.width < kPhotoMinimum || size.height < kPhotoMinimum) {
        refuse(path, given, ErrorReason::TooSmall, QStringLiteral("%1 x %2").arg(size.width).arg(size.height), direct);
        return;
    }
    // What the libraries said of a photo that is listed is shown with its name.
    if (mWarningsOf) {
        for (const QString &warning : mWarningsOf())
            mWarnings << displayFileName(path) + QStringLiteral(": ") + warning;
    }
    mList.append(path);
    mGiven.insert(path, given);
    if (!place.isEmpty())
        mPlaces.insert(path, place);
}

void PhotoCollector::refuse(const QString &path, const QString &given, ErrorReason reason, const QString &detail,
                            bool direct)
{
    // The refusal's own line says what the libraries' warnings on the file would.
    if (mWarningsOf)
        mWarningsOf();
    Refusal refusal;
    refusal.path = path;
    refusal.given = given;
    refusal.reason = reason;
    refusal.status = statusOf(reason);
    refusal.text = englishText(reason, detail);
    refusal.fault = isFault(refusal.status, reason, direct);
    mRefusals << refusal;
}

} // namespace vindrel::cli
