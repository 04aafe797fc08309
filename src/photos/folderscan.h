#pragma once

#include <QString>
#include <functional>

namespace vindrel {

// Walks dir and all its subfolders. Each folder's entries are taken sorted by name (byte
// order of the file names); hidden entries are included; "." and ".." skipped. For a
// subfolder (links to folders included) the walk goes into it, to its end, before the next
// entry. For a regular file (or a link to one) whose name matches the scan masks
// (matchesScanMasks), onFile(full path) is called; devices, pipes, sockets and broken links are never handed out. Names
// are read as bytes and handed out through decodeFileName, so encodeFileName gives back
// the very bytes of the entry, whatever code page they are in. After every entry (a file
// called back or not, and after a subfolder's walk returned), afterEntry() is called; when
// it returns false the walk stops at once, unwinding every level. A folder that cannot be
// opened is skipped. Each folder (device and inode) is entered at most once per scan, by
// the first path that reaches it in walk order: a link back to an ancestor cannot loop,
// and links that lead to one folder by several paths do not list its photos again. The
// kernel's own file systems (/proc, /sys, /dev/pts and the like, told by statfs), the file
// system mounted at /dev and any folder whose path resolves under /dev are never entered. There is no path-length
// bound. A dir that does not exist walks nothing. A file this program wrote
// (ownoutput.h: it carries the mark, or is named as an output of a photo in
// its folder and begins as an output does) is passed by like any other file.
// A folder that cannot be opened (dir itself or one below it) is told to
// onUnreadable, when given, with its path and the errno code.
void scanFolder(const QString &dir, const std::function<void(const QString &path)> &onFile,
                const std::function<bool()> &afterEntry,
                const std::function<void(const QString &folder, int error)> &onUnreadable = {});

} // namespace vindrel
