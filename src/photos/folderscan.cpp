#include "photos/folderscan.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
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
    bool operator==(const FolderId &) const = default;
};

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
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return entries;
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

class Walker {
public:
    Walker(const std::function<void(const QString &)> &onFile, const std::function<bool()> &afterEntry)
        : mOnFile(onFile), mAfterEntry(afterEntry) {}

    // Walks an opened folder whose entries' paths start with prefix; false once stopped.
    bool walk(DIR *dir, const QString &prefix);

    // Opens a folder for walking, or gives null when it cannot be opened or is
    // already being walked higher up.
    DirHandle enter(int fd);
    void leave() { mAncestors.pop_back(); }

private:
    bool walkSubfolder(int dirFd, const Entry &entry, const QString &prefix);

    const std::function<void(const QString &)> &mOnFile;
    const std::function<bool()> &mAfterEntry;
    std::vector<FolderId> mAncestors;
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
    if (std::find(mAncestors.begin(), mAncestors.end(), id) != mAncestors.end()) {
        close(fd);
        return nullptr;
    }
    DirHandle dir = openStream(fd);
    if (dir)
        mAncestors.push_back(id);
    return dir;
}

bool Walker::walkSubfolder(int dirFd, const Entry &entry, const QString &prefix)
{
    // Opening relative to the parent keeps every path length possible.
    DirHandle sub = enter(openat(dirFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sub)
        return true;
    const bool go = walk(sub.get(), prefix + QFile::decodeName(entry.name.c_str()) + u'/');
    leave();
    return go;
}

bool Walker::walk(DIR *dir, const QString &prefix)
{
    const int fd = dirfd(dir);
    for (const Entry &entry : sortedEntries(dir)) {
        switch (kindOf(fd, entry)) {
        case Kind::Folder:
            if (!walkSubfolder(fd, entry, prefix))
                return false;
            break;
        case Kind::File: {
            const QString name = QFile::decodeName(entry.name.c_str());
            if (matchesScanMasks(name))
                mOnFile(prefix + name);
            break;
        }
        case Kind::Other:
            break;
        }
        if (!mAfterEntry())
            return false;
    }
    return true;
}

} // namespace

bool matchesScanMasks(const QString &name)
{
    static const QString extensions[] = {
        QStringLiteral(".jpg"), QStringLiteral(".jpe"), QStringLiteral(".jpeg"),
        QStringLiteral(".bmp"), QStringLiteral(".png"),
    };
    return std::any_of(std::begin(extensions), std::end(extensions), [&](const QString &extension) {
        return name.endsWith(extension, Qt::CaseInsensitive);
    });
}

void scanFolder(const QString &dir, const std::function<void(const QString &path)> &onFile,
                const std::function<bool()> &afterEntry)
{
    if (dir.isEmpty())
        return;
    Walker walker(onFile, afterEntry);
    const QByteArray path = QFile::encodeName(dir);
    DirHandle root = walker.enter(open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return;
    walker.walk(root.get(), dir.endsWith(u'/') ? dir : dir + u'/');
    walker.leave();
}

} // namespace vindrel
