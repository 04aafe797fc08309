#pragma once

#include <QFile>
#include <QString>

// vindrel-batch's file helpers. Every name is taken by its bytes, so a name
// that is not UTF-8 still reaches its file. These and the command's other parts
// live in namespace cli: the window has functions of the same names
// (currentFolder, absolutePath), and a program may link both.
namespace vindrel::cli {

// How a path is on the disk, links followed.
enum class PathKind { Missing, Folder, Other };

// Whether path is missing, a folder or anything else, links followed.
PathKind pathKind(const QString &path);

// The current folder, its bytes kept ("." when it cannot be read).
QString currentFolder();

// path made absolute against the current folder and cleaned of "." and "..".
QString absolutePath(const QString &path);

// Opens a file named by its bytes; QFile's own naming loses bytes that are not UTF-8.
bool openByName(QFile &file, const QString &name, QIODevice::OpenMode mode);

// The system's words for an errno code.
QString systemReason(int code);

// Makes the folders of relative (parts separated by "/") inside root and
// returns the innermost one, never making anything outside root. Throws
// SaveError.
QString makeFoldersInside(const QString &root, const QString &relative);

} // namespace vindrel::cli
