#include "cli/batchfiles.h"

#include "pictures/filename.h"
#include "pictures/pathtext.h"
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

namespace {

// An open folder, closed with the object.
class FolderHandle {
public:
    explicit FolderHandle(int fd) : mFd(fd) { }
    ~FolderHandle()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    FolderHandle &operator=(FolderHandle &&other) noexcept
    {
        std::swap(mFd, other.mFd);
        return *this;
    }
    int fd() const { return mFd; }

private:
    int mFd;
};

} // namespace

PathKind pathKind(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(encodeFileName(path).constData(), &info) != 0)
        return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

// The current folder, its bytes kept.
QString currentFolder()
{
    std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
    return cwd ? decodeFileName(QByteArray(cwd.get())) : QStringLiteral(".");
}

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(path.startsWith(u'/') ? path : currentFolder() + u'/' + path);
}

bool openByName(QFile &file, const QString &name, QIODevice::OpenMode mode)
{
    const int flags = mode & QIODevice::WriteOnly ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    const int fd = ::open(encodeFileName(name).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

QString systemReason(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// Each level is made and opened relative to the open level above, never
// through a link: a level that exists as a link or as anything but a folder is
// refused, and so is a part "." or "..", so nothing is ever made outside root.
QString makeFoldersInside(const QString &root, const QString &relative)
{
    FolderHandle level(::open(encodeFileName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (level.fd() < 0)
        throw SaveError(
            QStringLiteral("cannot open output folder %1: %2").arg(displayFileName(root), systemReason(errno)), root);
    QString made = root;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        made = withTrailingSeparator(made) + part;
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            throw SaveError(QStringLiteral("refused output folder %1: a part is '%2'").arg(displayFileName(made), part),
                            made);
        const QByteArray name = encodeFileName(part);
        if (::mkdirat(level.fd(), name.constData(), 0777) != 0 && errno != EEXIST)
            throw SaveError(QStringLiteral("cannot make folder %1: %2").arg(displayFileName(made), systemReason(errno)),
                            made);
        FolderHandle next(::openat(level.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd() < 0) {
            const int code = errno;
            const QString why =
                code == ELOOP || code == ENOTDIR ? QStringLiteral("it is a link or not a folder") : systemReason(code);
            throw SaveError(QStringLiteral("refused output folder %1: %2").arg(displayFileName(made), why), made);
        }
        level = std::move(next);
    }
    return made;
}

} // namespace vindrel::cli
