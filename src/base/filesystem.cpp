/*
 * Puts system error codes into words and answers questions about paths through stat calls, turning
 * each path back into its bytes first. The path checks report a failed call as a plain answer, not
 * as an error. The descriptor holder closes what it held before it takes another.
 */
#include "base/filesystem.h"

#include "base/filename.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel {

QString systemErrorText(int code)
{
    // Copied at once, as a later strerror call may overwrite the buffer.
    return QString::fromLocal8Bit(std::strerror(code));
}

QString systemErrorDetail(int code)
{
    // glibc's untranslated table; strerror follows the locale.
    const char *words = ::strerrordesc_np(code);
    // Null means glibc has no such code: 99999 gives "error 99999".
    return words ? QString::fromUtf8(words) : QStringLiteral("error %1").arg(code);
}

QString systemReasonText(int code)
{
    switch (code) {
    case ENOENT: return QStringLiteral("файл или папка не найдены");
    case ENOTDIR: return QStringLiteral("часть пути не является папкой");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав доступа");
    case EROFS: return QStringLiteral("файловая система доступна только для чтения");
    case ENOSPC: return QStringLiteral("на диске нет места");
#ifdef EDQUOT
    case EDQUOT: return QStringLiteral("превышена дисковая квота");
#endif
    case EFBIG: return QStringLiteral("файл слишком велик");
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя файла");
    case EEXIST: return QStringLiteral("такое имя уже занято");
    case EISDIR: return QStringLiteral("это папка, а не файл");
    case ELOOP: return QStringLiteral("слишком много ссылок подряд");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    case ENOMEM: return QStringLiteral("недостаточно памяти");
    case EMFILE:
    case ENFILE: return QStringLiteral("открыто слишком много файлов");
    default: return systemErrorText(code);
    }
}

PathKind pathKind(const QString &path)
{
    struct stat info;
    // Any stat failure counts as Missing, a folder on the way that may not be searched included.
    // Links are followed, so a dangling one is Missing too.
    if (path.isEmpty() || ::stat(encodeFileName(path).constData(), &info) != 0)
        return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

bool isRegularFile(const QString &path)
{
    struct stat info;
    return ::stat(encodeFileName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool nameTaken(const QString &name)
{
    struct stat info;
    // lstat looks at the link itself, so a dangling link still takes its name, though pathKind
    // calls it Missing.
    return ::lstat(encodeFileName(name).constData(), &info) == 0;
}

void FileDescriptor::reset(int fd)
{
    // close is not repeated on EINTR: on Linux the descriptor is gone anyway.
    if (mFd >= 0)
        ::close(mFd);
    mFd = fd;
}

} // namespace vindrel
