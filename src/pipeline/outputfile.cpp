#include "pipeline/outputfile.h"

#include "base/filename.h"
#include "base/filesystem.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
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
    return SaveError(QStringLiteral("Не удалось создать файл «%1»: %2").arg(displayFileName(name), reasonText(code)),
                     name);
}

SaveError writeError(const QString &name, int code)
{
    return SaveError(QStringLiteral("Не удалось записать файл «%1»: %2").arg(displayFileName(name), reasonText(code)),
                     name);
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

// Writes the bytes into the new file and puts them on the disk; returns 0 or
// the error code.
int fill(int fd, const std::vector<std::uint8_t> &bytes)
{
    const int code = writeAll(fd, bytes.data(), bytes.size());
    return code != 0 ? code : flushToDisk(fd);
}

// Fills the newly created file and closes it; returns 0 or the error code.
// The descriptor is closed in every case.
int fillAndClose(int fd, const std::vector<std::uint8_t> &bytes)
{
    int code = fill(fd, bytes);
    // close is not repeated on EINTR: on Linux the descriptor is gone anyway.
    if (::close(fd) != 0 && code == 0)
        code = errno == EINTR ? 0 : errno;
    return code;
}

// The folder a name lives in, for creating its file beside it.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Names of the named temporaries being written, for the signal handler to
// remove. A slot's sequence number is odd while its name is live; the
// handler removes a name only when the number did not change while it
// copied it, so a slot being reused is never read half-written.
struct TemporarySlot {
    std::atomic<bool> claimed{false};
    std::atomic<unsigned> sequence{0};
    char path[PATH_MAX];
};
constexpr int TemporarySlots = 32;
TemporarySlot temporaries[TemporarySlots];

void removeTemporaries()
{
    for (TemporarySlot &slot : temporaries) {
        const unsigned before = slot.sequence.load();
        if ((before & 1) == 0)
            continue;
        char path[PATH_MAX];
        std::memcpy(path, slot.path, sizeof path);
        path[PATH_MAX - 1] = '\0';
        if (slot.sequence.load() == before)
            ::unlink(path);
    }
}

void removeTemporariesAndDie(int signal)
{
    const int savedErrno = errno;
    removeTemporaries();
    errno = savedErrno;
    // SA_RESETHAND has put the default action back; the signal is delivered
    // again as this handler returns and ends the process as it would have.
    ::raise(signal);
}

// SIGINT and SIGTERM held back from this thread for the life of the object,
// so that it is not stopped between creating a temporary and listing it.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &held, &mPrevious);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t mPrevious;
};

// A hidden temporary beside the final name, created exclusively and listed
// for the signal handler until it is gone; for file systems without
// unnamed files.
class NamedTemporary {
public:
    // Returns 0 or the error code of the create.
    int create(const QByteArray &folder)
    {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < MaxCreateAttempts; ++attempt) {
            mPath =
                folder + "/.vindrel-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(counter++) + ".tmp";
            if (mPath.size() >= PATH_MAX)
                return ENAMETOOLONG;
            const SignalsHeld held;
            mFd = ::open(mPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (mFd >= 0) {
                list();
                return 0;
            }
            if (errno != EEXIST && errno != EINTR)
                return errno;
        }
        return EEXIST;
    }
    ~NamedTemporary()
    {
        if (mFd >= 0)
            ::close(mFd);
        if (mSlot) {
            ::unlink(mPath.constData());
            mSlot->sequence.fetch_add(1);
            mSlot->claimed.store(false);
        }
    }
    int fd() const { return mFd; }
    const QByteArray &path() const { return mPath; }
    // Gives up the descriptor, which the caller closes.
    int release() { return std::exchange(mFd, -1); }

private:
    void list()
    {
        for (TemporarySlot &slot : temporaries) {
            bool expected = false;
            if (slot.claimed.compare_exchange_strong(expected, true)) {
                std::memcpy(slot.path, mPath.constData(), std::size_t(mPath.size()) + 1);
                slot.sequence.fetch_add(1);
                mSlot = &slot;
                return;
            }
        }
        // More writes at once than slots: this one is not removed on a signal.
    }

    QByteArray mPath;
    int mFd = -1;
    TemporarySlot *mSlot = nullptr;
};

// True when unnamed files can be given a name through /proc.
bool procFdAvailable()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

} // namespace

QString testNameAndNext(const QString &FN, const QString &EXT)
{
    for (qint64 i = 0;; ++i) {
        const QString name = candidateName(FN, EXT, i);
        if (!nameTaken(name))
            return name;
    }
}

SaveError::SaveError(const QString &message, const QString &name) : Error(message), mName(name) { }

const QString &SaveError::name() const
{
    return mName;
}

namespace detail {

namespace {

// Gives the whole file a name: the first free one, moving on to the next
// whenever the name turns out to be taken. linkTo never replaces what is
// there, so never-overwrite holds however the names race.
QString linkUnderFreeName(const std::function<int(const QByteArray &target)> &linkTo, const QString &stem,
                          const QString &ext, const NameChooser &chooseName, QString name)
{
    for (int attempt = 0; attempt < MaxCreateAttempts; ++attempt) {
        if (attempt > 0)
            name = chooseName(stem, ext);
        if (linkTo(encodeFileName(name)) == 0)
            return name;
        const int code = errno;
        if (code != EEXIST && code != EINTR)
            throw createError(name, code);
    }
    throw createError(name, EEXIST);
}

// An unnamed file in the folder, or -1 with errno set.
int openUnnamed(const QByteArray &folder)
{
    if (!procFdAvailable()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

QString writeUnnamed(int fd, const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                     const NameChooser &chooseName, const QString &name)
{
    const FileDescriptor file(fd);
    if (const int code = fill(fd, bytes))
        throw writeError(name, code);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const auto linkTo = [&self](const QByteArray &target) {
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
    };
    return linkUnderFreeName(linkTo, stem, ext, chooseName, name);
}

QString writeNamed(const QByteArray &folder, const QString &stem, const QString &ext,
                   const std::vector<std::uint8_t> &bytes, const NameChooser &chooseName, const QString &name)
{
    NamedTemporary temporary;
    if (const int code = temporary.create(folder))
        throw createError(name, code);
    if (const int code = fillAndClose(temporary.release(), bytes))
        throw writeError(name, code);
    const auto linkTo = [&temporary](const QByteArray &target) {
        return ::link(temporary.path().constData(), target.constData());
    };
    return linkUnderFreeName(linkTo, stem, ext, chooseName, name);
}

} // namespace

QString writeNewFileWith(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                         const NameChooser &chooseName, TemporaryKind kind)
{
    // The file is written whole and on the disk before it gets its name, so
    // no one, not even a signal, ever sees a cut picture under that name.
    const QString name = chooseName(stem, ext);
    const QByteArray folder = folderOf(encodeFileName(name));
    if (kind == TemporaryKind::Unnamed) {
        const int fd = openUnnamed(folder);
        if (fd >= 0)
            return writeUnnamed(fd, stem, ext, bytes, chooseName, name);
        // Only a file system without unnamed files goes on to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw createError(name, errno);
    }
    return writeNamed(folder, stem, ext, bytes, chooseName, name);
}

} // namespace detail

QString writeNewFile(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes)
{
    return detail::writeNewFileWith(stem, ext, bytes, testNameAndNext);
}

void installTemporaryFileCleanup()
{
    static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler reads the table");
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous;
        // A signal the caller chose to ignore stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace vindrel
