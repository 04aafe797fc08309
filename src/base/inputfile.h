#pragma once

#include "base/error.h"
#include "base/filesystem.h"

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstdint>

namespace vindrel {

// A file from outside the program (a photo, a logo, the settings file) opened
// for reading and closed with the object. Opening never blocks: the file is
// opened with O_NONBLOCK, so a FIFO or a device cannot hold the caller, and
// anything fstat does not call a regular file is refused before a byte is
// read; blocking reads are then restored. The path is our file-name text and
// reaches the system through encodeFileName.
class InputFile {
public:
    explicit InputFile(const QString &path);
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const { return mFd.isValid(); }
    // True when opening failed because nothing is at the path.
    bool isMissing() const { return mSystemError == ENOENT; }
    // The system's error code when opening or reading failed for a system
    // reason (0 otherwise: not a regular file, too large, out of memory).
    int systemError() const { return mSystemError; }
    // Why the file could not be opened or read, in Russian; empty while all is well.
    const QString &error() const { return mError; }
    // The same as a reason, and the system's own words for it (English; empty
    // when the system gave none).
    ErrorReason reason() const { return mReason; }
    QString detail() const { return mSystemError ? systemErrorDetail(mSystemError) : QString(); }
    int descriptor() const { return mFd.get(); }
    std::int64_t size() const { return mSize; }

    // Reads up to size bytes at offset into into, as many as the file holds
    // there; -1 when the read fails or the file is not open.
    std::int64_t readAt(std::int64_t offset, void *into, std::int64_t size) const;

    // Reads the whole file from its start. A file larger than limit bytes, a
    // failed read or memory that cannot be had leave error() set and give an
    // empty array.
    QByteArray readAll(std::int64_t limit);

private:
    // Records a system error and the reason it stands for.
    void failWith(int code, ErrorReason fallback = ErrorReason::ReadFailed);

    FileDescriptor mFd;
    int mSystemError = 0;
    std::int64_t mSize = 0;
    QString mError;
    ErrorReason mReason = ErrorReason::Unknown;
};

} // namespace vindrel
