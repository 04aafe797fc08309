/*
 * Opens a file for reading, refuses whatever is not a regular file, and reads it by position. The
 * constructor either keeps the descriptor and the size fstat gave, or leaves the object closed
 * with the error fields set. Both readers use pread, which leaves the descriptor's own position
 * alone, so reads at different offsets do not disturb one another. readAt reports a failure by its
 * result only, while readAll also records it in the object.
 */
#include "base/inputfile.h"

#include "base/filename.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vindrel {

InputFile::InputFile(const QString &path)
{
    FileDescriptor fd(::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isValid()) {
        failWith(errno);
        return;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        failWith(errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        mReason = ErrorReason::NotAFile;
        mError = S_ISDIR(info.st_mode) ? QStringLiteral("это папка, а не файл")
                                       : QStringLiteral("это не обычный файл (канал, устройство или сокет)");
        return;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failWith(errno);
        return;
    }
    // Taken only once the checks have passed: on each return above, the local descriptor closes
    // itself and isOpen() stays false.
    mFd = std::move(fd);
    mSize = info.st_size;
}

void InputFile::failWith(int code, ErrorReason fallback)
{
    mSystemError = code;
    mError = systemReasonText(code);
    mReason = reasonOfSystemError(code, fallback);
}

std::int64_t InputFile::readAt(std::int64_t offset, void *into, std::int64_t size) const
{
    if (!isOpen())
        return -1;
    std::int64_t done = 0;
    // pread may give fewer bytes than asked: for 100 bytes at offset 50, a first read of 60 makes
    // the next one ask for 40 at offset 110.
    while (done < size) {
        const ssize_t got =
            ::pread(mFd.get(), static_cast<char *>(into) + done, size_t(size - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

QByteArray InputFile::readAll(std::int64_t limit)
{
    if (!isOpen())
        return {};
    const QString tooLarge = QStringLiteral("файл больше %1 байт").arg(limit);
    if (mSize > limit) {
        mError = tooLarge;
        mReason = ErrorReason::TooLarge;
        return {};
    }
    QByteArray bytes;
    try {
        // The size is only a hint: the file may grow or shrink while it is read.
        bytes.reserve(qsizetype(mSize) + 1);
        constexpr qsizetype chunk = 1 << 16;
        for (;;) {
            const qsizetype have = bytes.size();
            // Asks for up to one byte past limit, so a file that grew since fstat is noticed. With
            // limit 100, a file of 100 bytes passes: the first read asks for 101 and gets 100, the
            // next asks for 1 and gets 0. A 101st byte makes the size check below refuse it.
            const qsizetype want = qsizetype(std::min<std::int64_t>(chunk, limit + 1 - have));
            bytes.resize(have + want);
            const ssize_t got = ::pread(mFd.get(), bytes.data() + have, size_t(want), off_t(have));
            if (got < 0) {
                if (errno == EINTR) {
                    bytes.resize(have);
                    continue;
                }
                failWith(errno, ErrorReason::ReadFailed);
                return {};
            }
            bytes.resize(have + got);
            if (got == 0)
                break;
            if (bytes.size() > limit) {
                mError = tooLarge;
                mReason = ErrorReason::TooLarge;
                return {};
            }
        }
    } catch (const std::bad_alloc &) {
        mError = QStringLiteral("недостаточно памяти");
        return {};
    }
    return bytes;
}

} // namespace vindrel
