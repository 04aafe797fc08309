#include "pipeline/outputfile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel {

namespace {

// How often a name may turn out to be taken between the choice and the
// creation before the save gives up; only a busy folder ever needs a second.
constexpr int MaxCreateAttempts = 100;

QString candidateName(const QString &FN, const QString &EXT, qint64 i)
{
    if (i == 0)
        return FN + QLatin1Char('.') + EXT;
    return FN + QLatin1Char('_') + QString::number(i) + QLatin1Char('.') + EXT;
}

// lstat, not stat: a symbolic link pointing nowhere still takes its name, so
// the exclusive create is not sent after a name it cannot have. A name that
// cannot even be looked up (no access to the folder, too long) counts as free:
// every further candidate would fail the same way, and the create reports why.
bool nameTaken(const QString &name)
{
    struct stat st;
    return ::lstat(QFile::encodeName(name).constData(), &st) == 0;
}

// The system's reason in the user's language for the failures a save meets
// in practice; anything rarer gets the system's own text.
QString reasonText(int code)
{
    switch (code) {
    case ENOENT: return QStringLiteral("папка не существует");
    case ENOTDIR: return QStringLiteral("часть пути не является папкой");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на запись");
    case EROFS: return QStringLiteral("файловая система доступна только для чтения");
    case ENOSPC: return QStringLiteral("на диске нет места");
#ifdef EDQUOT
    case EDQUOT: return QStringLiteral("превышена дисковая квота");
#endif
    case EFBIG: return QStringLiteral("файл слишком велик");
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя файла");
    case EEXIST: return QStringLiteral("файл с таким именем уже существует");
    case EISDIR: return QStringLiteral("под этим именем находится папка");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    default: return qt_error_string(code);
    }
}

SaveError createError(const QString &name, int code)
{
    return SaveError(QStringLiteral("Не удалось создать файл «%1»: %2").arg(name, reasonText(code)), name);
}

SaveError writeError(const QString &name, int code)
{
    return SaveError(QStringLiteral("Не удалось записать файл «%1»: %2").arg(name, reasonText(code)), name);
}

// Writes everything, going on after short writes and interruptions; returns
// 0 or the error code.
int writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return EIO;
        data += done;
        size -= std::size_t(done);
    }
    return 0;
}

// Puts the bytes on the disk so that a late failure (no space on a network or
// copy-on-write file system, an I/O error) is reported now rather than lost.
int flushToDisk(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        // Some special file systems cannot sync at all; that is no failure.
        if (errno == EINVAL || errno == ENOTSUP)
            return 0;
        return errno;
    }
    return 0;
}

// Fills the newly created file and closes it; returns 0 or the error code.
// The descriptor is closed in every case.
int fillAndClose(int fd, const std::vector<std::uint8_t> &bytes)
{
    int code = writeAll(fd, bytes.data(), bytes.size());
    if (code == 0)
        code = flushToDisk(fd);
    // close is not repeated on EINTR: on Linux the descriptor is gone anyway.
    if (::close(fd) != 0 && code == 0)
        code = errno == EINTR ? 0 : errno;
    return code;
}

} // namespace

QString TestNameAndNext(const QString &FN, const QString &EXT)
{
    for (qint64 i = 0;; ++i) {
        const QString name = candidateName(FN, EXT, i);
        if (!nameTaken(name))
            return name;
    }
}

SaveError::SaveError(const QString &message, const QString &name)
    : Error(message), mName(name)
{
}

const QString &SaveError::name() const
{
    return mName;
}

namespace detail {

QString writeNewFileWith(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                         const NameChooser &chooseName)
{
    QString name = stem;
    for (int attempt = 0; attempt < MaxCreateAttempts; ++attempt) {
        name = chooseName(stem, ext);
        const QByteArray path = QFile::encodeName(name);
        // O_EXCL: fails if anything, even a dangling link, has the name.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int code = errno;
            if (code == EEXIST || code == EINTR)
                continue; // taken since it was chosen: choose again
            throw createError(name, code);
        }
        const int code = fillAndClose(fd, bytes);
        if (code != 0) {
            // No empty or partial file may stay behind under the new name.
            ::unlink(path.constData());
            throw writeError(name, code);
        }
        return name;
    }
    throw createError(name, EEXIST);
}

} // namespace detail

QString writeNewFile(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes)
{
    return detail::writeNewFileWith(stem, ext, bytes, TestNameAndNext);
}

} // namespace vindrel
