#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace vindrel::test {

// A tmpfs mounted over a folder for the life of the object, for tests of a
// full or read-only disk; mounting needs root, so callers skip otherwise.
class ScratchMount {
public:
    ScratchMount(const QString &folder, unsigned long flags, const char *options)
        : mPath(QFile::encodeName(folder)), mOptions(options)
    {
        mMounted = ::mount("tmpfs", mPath.constData(), "tmpfs", flags, options) == 0;
        mReason = mMounted ? 0 : errno;
    }
    ~ScratchMount()
    {
        if (mMounted && ::umount(mPath.constData()) != 0)
            ::umount2(mPath.constData(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool mounted() const { return mMounted; }
    const char *reason() const { return std::strerror(mReason); }
    // Turns the mounted folder read-only, keeping what was written to it.
    bool makeReadOnly() { return ::mount("tmpfs", mPath.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, mOptions) == 0; }

private:
    QByteArray mPath;
    const char *mOptions;
    bool mMounted = false;
    int mReason = 0;
};

} // namespace vindrel::test
