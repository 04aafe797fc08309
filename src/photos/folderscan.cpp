#include "photos/folderscan.h"

#include "base/filename.h"
#include "base/pathtext.h"
#include "pictures/photoformat.h"
#include "pipeline/ownoutput.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace vindrel {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FolderId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderId &) const = default;
};

// The kernel's own file systems: their folders hold no photos, and walking them takes
// minutes (/sys, /proc) or reads what is not ours to read.
bool isKernelFileSystem(int fd)
{
    struct statfs info;
    if (fstatfs(fd, &info) != 0)
        return true;
    static const unsigned long kinds[] = {
        PROC_SUPER_MAGIC,
        SYSFS_MAGIC,
        DEVPTS_SUPER_MAGIC,
        DEBUGFS_MAGIC,
        TRACEFS_MAGIC,
        CGROUP_SUPER_MAGIC,
        CGROUP2_SUPER_MAGIC,
        SECURITYFS_MAGIC,
        BPF_FS_MAGIC,
        PSTOREFS_MAGIC,
        EFIVARFS_MAGIC,
        0x62656570 /* configfs */,
        SELINUX_MAGIC,
        SMACK_MAGIC,
        BINFMTFS_MAGIC,
        NSFS_MAGIC,
        HUGETLBFS_MAGIC,
        0x65735543 /* fusectl */,
        0x19800202 /* mqueue */,
    };
    const auto type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(kinds), std::end(kinds), type) != std::end(kinds);
}

// The device of /dev when it is a file system of its own (devtmpfs, or a tmpfs in a
// container, which statfs cannot tell from any other tmpfs); 0 when it is not.
dev_t devicesFileSystem()
{
    struct stat dev, root;
    if (stat("/dev", &dev) != 0 || stat("/", &root) != 0 || dev.st_dev == root.st_dev)
        return 0;
    return dev.st_dev;
}

enum class Kind { Folder, File, Other };

struct Entry {
    std::string name;
    unsigned char type; // d_type: DT_UNKNOWN when the file system does not say
};

// Opens a folder as a stream; takes over fd, which is closed on failure.
DirHandle openStream(int fd)
{
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    if (!dir)
        close(fd);
    return DirHandle(dir);
}

// Every entry but "." and "..", sorted by name so that the order does not depend on the
// file system.
std::vector<Entry> sortedEntries(DIR *dir)
{
    std::vector<Entry> entries;
    while (const dirent *entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return entries;
}

// The bare names without extension of a folder's photos, for telling the
// outputs saved beside them.
QSet<QString> photoStems(const std::vector<Entry> &entries)
{
    QSet<QString> stems;
    for (const Entry &entry : entries) {
        const QString name = decodeFileName(QByteArray::fromStdString(entry.name));
        if (isPhotoExtension(extOf(name)))
            stems.insert(stripExt(name));
    }
    return stems;
}

// What an entry is once links are followed. The listing's type saves a stat call for
// plain files and folders, which is most of a photo tree.
Kind kindOf(int dirFd, const Entry &entry)
{
    if (entry.type == DT_DIR)
        return Kind::Folder;
    if (entry.type == DT_REG)
        return Kind::File;
    if (entry.type != DT_LNK && entry.type != DT_UNKNOWN)
        return Kind::Other;
    struct stat info;
    if (fstatat(dirFd, entry.name.c_str(), &info, 0) != 0)
        return Kind::Other; // a broken link
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    return S_ISREG(info.st_mode) ? Kind::File : Kind::Other;
}

// True when the path, links resolved, is /dev or lies under it: /dev/shm and the like are
// file systems of their own that statfs does not tell from a user's tmpfs.
bool resolvesUnderDev(const QByteArray &path)
{
    std::unique_ptr<char, decltype(&free)> real(realpath(path.constData(), nullptr), &free);
    if (!real)
        return false;
    const std::string_view resolved = real.get();
    return resolved == "/dev" || resolved.starts_with("/dev/");
}

class Walker {
public:
    Walker(const std::function<void(const QString &)> &onFile, const std::function<bool()> &afterEntry,
           const std::function<void(const QString &, int)> &onUnreadable)
        : mOnFile(onFile), mAfterEntry(afterEntry), mOnUnreadable(onUnreadable)
    {
    }

    // Tells that a folder could not be opened.
    void unreadable(const QString &folder, int error) const
    {
        if (mOnUnreadable)
            mOnUnreadable(folder, error);
    }

    // Walks an opened folder whose entries' paths start with prefix; false once stopped.
    bool walk(DIR *dir, const QString &prefix);

    // Opens a folder for walking, or gives null when it cannot be opened, was
    // entered before in this scan, or belongs to the kernel's file systems.
    DirHandle enter(int fd);

private:
    bool walkSubfolder(int dirFd, const Entry &entry, const QString &prefix);

    const std::function<void(const QString &)> &mOnFile;
    const std::function<bool()> &mAfterEntry;
    const std::function<void(const QString &, int)> &mOnUnreadable;
    std::set<FolderId> mEntered;
    const dev_t mDevices = devicesFileSystem();
};

DirHandle Walker::enter(int fd)
{
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    const FolderId id{info.st_dev, info.st_ino};
    if (mEntered.contains(id) || (mDevices != 0 && info.st_dev == mDevices) || isKernelFileSystem(fd)) {
        close(fd);
        return nullptr;
    }
    DirHandle dir = openStream(fd);
    if (dir)
        mEntered.insert(id);
    return dir;
}

bool Walker::walkSubfolder(int dirFd, const Entry &entry, const QString &prefix)
{
    // A folder reached through a link may be anywhere, /dev included.
    if (entry.type != DT_DIR && resolvesUnderDev(encodeFileName(prefix) + QByteArray::fromStdString(entry.name)))
        return true;
    const QString path = prefix + decodeFileName(QByteArray::fromStdString(entry.name));
    // Opening relative to the parent keeps every path length possible.
    const int fd = openat(dirFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        unreadable(path, errno);
        return true;
    }
    DirHandle sub = enter(fd);
    if (!sub)
        return true;
    return walk(sub.get(), path + u'/');
}

bool Walker::walk(DIR *dir, const QString &prefix)
{
    const int fd = dirfd(dir);
    const std::vector<Entry> entries = sortedEntries(dir);
    const QSet<QString> stems = photoStems(entries);
    for (const Entry &entry : entries) {
        switch (kindOf(fd, entry)) {
        case Kind::Folder:
            if (!walkSubfolder(fd, entry, prefix))
                return false;
            break;
        case Kind::File: {
            const QString name = decodeFileName(QByteArray::fromStdString(entry.name));
            if (matchesScanMasks(name) &&
                !isOwnOutputIn(fd, QByteArray::fromStdString(entry.name), namedAsOutputAmong(name, stems)))
                mOnFile(prefix + name);
            break;
        }
        case Kind::Other: break;
        }
        if (!mAfterEntry())
            return false;
    }
    return true;
}

} // namespace

void scanFolder(const QString &dir, const std::function<void(const QString &path)> &onFile,
                const std::function<bool()> &afterEntry,
                const std::function<void(const QString &folder, int error)> &onUnreadable)
{
    if (dir.isEmpty())
        return;
    Walker walker(onFile, afterEntry, onUnreadable);
    const QByteArray path = encodeFileName(dir);
    if (resolvesUnderDev(path))
        return;
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        walker.unreadable(dir, errno);
    DirHandle root = walker.enter(fd);
    if (!root)
        return;
    walker.walk(root.get(), dir.endsWith(u'/') ? dir : dir + u'/');
}

} // namespace vindrel
