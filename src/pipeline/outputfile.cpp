#include "pipeline/outputfile.h"

#include "base/filename.h"
#include "base/filesystem.h"
#include "pipeline/ownoutput.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

#include <dirent.h>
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

// The system's reason in the user's language, in the words that fit a save
// where they differ from the general ones.
QString reasonText(int code)
{
    switch (code) {
    case ENOENT: return QStringLiteral("папка не существует");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на запись");
    case EEXIST: return QStringLiteral("файл с таким именем уже существует");
    case EISDIR: return QStringLiteral("под этим именем находится папка");
    default: return systemReasonText(code);
    }
}

SaveError createError(const QString &name, int code)
{
    return SaveError(QStringLiteral("Не удалось создать файл «%1»: %2").arg(displayFileName(name), reasonText(code)),
                     name, reasonOfSystemError(code, ErrorReason::WriteFailed), systemErrorDetail(code));
}

SaveError writeError(const QString &name, int code)
{
    return SaveError(QStringLiteral("Не удалось записать файл «%1»: %2").arg(displayFileName(name), reasonText(code)),
                     name, reasonOfSystemError(code, ErrorReason::WriteFailed), systemErrorDetail(code));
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
            mPath = folder + '/' + detail::temporaryPrefix() + QByteArray::number(counter++) + ".tmp";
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

// ---- Temporaries left behind by a killed run

constexpr char kTemporaryStart[] = ".vindrel-";
constexpr char kTemporaryEnd[] = ".tmp";
// How long a temporary of another machine must have been left unchanged
// before it counts as left behind: a live one is written by one write.
constexpr time_t kForeignTemporaryAge = 10 * 60;

bool allDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// This machine's name as temporaries carry it.
QByteArray readHostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArrayLiteral("host");
    QByteArray host;
    for (const char *c = name; *c && host.size() < 40; ++c) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.')
            host += *c;
    }
    return host.isEmpty() ? QByteArrayLiteral("host") : host;
}

const QByteArray &hostPart()
{
    static const QByteArray host = readHostName();
    return host;
}

// What a temporary's name says: whether it is one of ours at all, the
// machine (empty in the names of older versions) and the process.
struct TemporaryName {
    bool ours = false;
    QByteArray host;
    pid_t pid = 0;
};

TemporaryName parseTemporaryName(const QByteArray &name)
{
    TemporaryName parsed;
    if (!name.startsWith(kTemporaryStart) || !name.endsWith(kTemporaryEnd))
        return parsed;
    const QByteArray middle =
        name.mid(qsizetype(sizeof kTemporaryStart) - 1).chopped(qsizetype(sizeof kTemporaryEnd) - 1);
    const QList<QByteArray> parts = middle.split('-');
    if (parts.size() < 2 || parts.size() > 3 || !allDigits(parts.back()) || !allDigits(parts[parts.size() - 2]))
        return parsed;
    bool number = false;
    parsed.pid = pid_t(parts[parts.size() - 2].toInt(&number));
    parsed.host = parts.size() == 3 ? parts.front() : QByteArray();
    parsed.ours = number && parsed.pid > 0 && (parts.size() == 2 || !parts.front().isEmpty());
    return parsed;
}

bool before(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Whether a temporary of ours, last changed at changed, was left behind by a
// run that is over.
bool leftBehind(const TemporaryName &name, const struct timespec &changed, const struct timespec &since)
{
    if (!before(changed, since))
        return false;
    if (name.host == hostPart())
        return !processAlive(name.pid);
    struct timespec longAgo = since;
    longAgo.tv_sec -= kForeignTemporaryAge;
    return before(changed, longAgo);
}

// The folders swept in this run, and when the run began.
std::mutex sweepMutex;
QSet<QByteArray> sweptFolders;
struct timespec runStart = {};

// Removes the temporaries left behind in a folder, the first time this run writes a temporary there.
void sweepOnce(const QByteArray &folder)
{
    struct timespec since;
    {
        const std::lock_guard lock(sweepMutex);
        if (sweptFolders.contains(folder))
            return;
        sweptFolders.insert(folder);
        since = runStart;
    }
    detail::removeStaleTemporaries(folder, since);
}

// True when unnamed files can be given a name through /proc.
bool procFdAvailable()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

} // namespace

QString numberedName(const QString &FN, const QString &EXT, qint64 i)
{
    return candidateName(FN, EXT, i);
}

QString testNameAndNext(const QString &FN, const QString &EXT)
{
    for (qint64 i = 0;; ++i) {
        const QString name = candidateName(FN, EXT, i);
        if (!nameTaken(name))
            return name;
    }
}

SaveError::SaveError(const QString &message, const QString &name, ErrorReason reason, const QString &detail)
    : Error(message, reason, detail), mName(name)
{
}

QByteArray detail::temporaryPrefix()
{
    static const QByteArray prefix = kTemporaryStart + hostPart() + '-' + QByteArray::number(::getpid()) + '-';
    return prefix;
}

int detail::removeStaleTemporaries(const QByteArray &folder, const struct timespec &since)
{
    const FileDescriptor dirFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.isValid())
        return 0;
    DIR *dir = ::fdopendir(::dup(dirFd.get()));
    if (!dir)
        return 0;
    QList<QByteArray> stale;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const TemporaryName parsed = parseTemporaryName(name);
        struct stat info;
        if (parsed.ours && ::fstatat(dirFd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && leftBehind(parsed, info.st_mtim, since))
            stale << name;
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray &name : stale)
        removed += ::unlinkat(dirFd.get(), name.constData(), 0) == 0 ? 1 : 0;
    return removed;
}

void beginOutputRun()
{
    const std::lock_guard lock(sweepMutex);
    ::clock_gettime(CLOCK_REALTIME, &runStart);
    sweptFolders.clear();
}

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
                     const NameChooser &chooseName, const QString &name, const QByteArray &mark)
{
    const FileDescriptor file(fd);
    if (const int code = fill(fd, bytes))
        throw writeError(name, code);
    setOutputMark(fd, mark);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const auto linkTo = [&self](const QByteArray &target) {
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
    };
    return linkUnderFreeName(linkTo, stem, ext, chooseName, name);
}

QString writeNamed(const QByteArray &folder, const QString &stem, const QString &ext,
                   const std::vector<std::uint8_t> &bytes, const NameChooser &chooseName, const QString &name,
                   const QByteArray &mark)
{
    sweepOnce(folder);
    NamedTemporary temporary;
    if (const int code = temporary.create(folder))
        throw createError(name, code);
    // Before the file has its name: a copy of it never lacks the mark.
    setOutputMark(temporary.fd(), mark);
    if (const int code = fillAndClose(temporary.release(), bytes))
        throw writeError(name, code);
    const auto linkTo = [&temporary](const QByteArray &target) {
        return ::link(temporary.path().constData(), target.constData());
    };
    return linkUnderFreeName(linkTo, stem, ext, chooseName, name);
}

} // namespace

QString writeNewFileWith(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                         const NameChooser &chooseName, TemporaryKind kind, const QByteArray &mark)
{
    // The file is written whole and on the disk before it gets its name, so
    // no one, not even a signal, ever sees a cut picture under that name.
    const QString name = chooseName(stem, ext);
    const QByteArray folder = folderOf(encodeFileName(name));
    if (kind == TemporaryKind::Unnamed) {
        const int fd = openUnnamed(folder);
        if (fd >= 0)
            return writeUnnamed(fd, stem, ext, bytes, chooseName, name, mark);
        // Only a file system without unnamed files goes on to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw createError(name, errno);
    }
    return writeNamed(folder, stem, ext, bytes, chooseName, name, mark);
}

} // namespace detail

QString writeNewFile(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                     const QByteArray &mark)
{
    return detail::writeNewFileWith(stem, ext, bytes, testNameAndNext, detail::TemporaryKind::Unnamed, mark);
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
