/*
 * Opens files by their encoded names and builds output folders one level at a time.
 * makeFoldersInside walks down by descriptors, each folder being made and opened relative to the
 * one above, so renaming a parent during the walk cannot lead it elsewhere. Its failures are
 * thrown as SaveError with the path reached so far.
 */
#include "cli/batchfiles.h"

#include "base/filename.h"
#include "base/pathtext.h"
#include "pipeline/outputfile.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel::cli {

bool openByName(QFile &file, const QString &name, QIODevice::OpenMode mode)
{
    const int flags = mode & QIODevice::WriteOnly ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    const int fd = ::open(encodeFileName(name).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours and is
    // closed below.
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

// Each level is made and opened relative to the open level above, never
// through a link: a level that exists as a link or as anything but a folder is
// refused, and so is a part "." or "..", so nothing is ever made outside root.
QString makeFoldersInside(const QString &root, const QString &relative)
{
    FileDescriptor level(::open(encodeFileName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (level.get() < 0)
        throw SaveError(
            QStringLiteral("cannot open output folder %1: %2").arg(displayFileName(root), systemErrorText(errno)), root,
            reasonOfSystemError(errno, ErrorReason::ReadFailed), systemErrorDetail(errno));
    QString made = root;
    // Empty parts are skipped, so "2024//may" under /out gives /out/2024/may, and an empty
    // relative returns root itself.
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        made = withTrailingSeparator(made) + part;
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            throw SaveError(QStringLiteral("refused output folder %1: a part is '%2'").arg(displayFileName(made), part),
                            made);
        const QByteArray name = encodeFileName(part);
        // An existing name is no error yet: the openat below decides whether it is a real folder.
        if (::mkdirat(level.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            throw SaveError(
                QStringLiteral("cannot make folder %1: %2").arg(displayFileName(made), systemErrorText(errno)), made,
                reasonOfSystemError(errno, ErrorReason::WriteFailed), systemErrorDetail(errno));
        // O_NOFOLLOW guards only the parts below root; root itself may be a link, as it was opened
        // without it.
        FileDescriptor next(::openat(level.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int code = errno;
            const QString why = code == ELOOP || code == ENOTDIR ? QStringLiteral("it is a link or not a folder")
                                                                 : systemErrorText(code);
            throw SaveError(QStringLiteral("refused output folder %1: %2").arg(displayFileName(made), why), made);
        }
        // Closes the parent's descriptor, so however deep the path is, at most two levels are open
        // at once.
        level = std::move(next);
    }
    return made;
}

} // namespace vindrel::cli
