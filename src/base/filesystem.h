#pragma once

#include <QString>

namespace vindrel {

// The file system as the program asks it, every name taken by its bytes
// (encodeFileName), so a name that is not UTF-8 still reaches its file.

// The system's words for an errno code, in the user's language.
QString systemErrorText(int code);

// The system's words for an errno code in English whatever the language set
// ("No space left on device"), for an error's detail.
QString systemErrorDetail(int code);

// The reason an errno code stands for, in the window's language (Russian),
// for the failures files meet in practice; the system's words otherwise.
QString systemReasonText(int code);

// How a path is on the disk, links followed: missing, a folder, or anything
// else (a file, a pipe, a device).
enum class PathKind { Missing, Folder, Other };
PathKind pathKind(const QString &path);

// True when the path leads to a regular file (links followed).
bool isRegularFile(const QString &path);

// True when something, even a link pointing nowhere, has the name. A name
// that cannot be looked up at all (no access to its folder, too long) counts
// as free: whatever is then done with it reports why it fails.
bool nameTaken(const QString &name);

// A descriptor closed when the object goes (-1: none).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : mFd(fd) { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept : mFd(other.release()) { }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    int get() const { return mFd; }
    bool isValid() const { return mFd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1);

private:
    int mFd;
};

} // namespace vindrel
