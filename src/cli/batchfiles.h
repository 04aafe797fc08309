#pragma once

#include <QFile>
#include <QString>

#include "base/filesystem.h"
#include "base/process.h"

// vindrel-batch's own file helpers (the shared ones are in base/). Every name
// is taken by its bytes, so a name that is not UTF-8 still reaches its file.
namespace vindrel::cli {

// Opens a file named by its bytes; QFile's own naming loses bytes that are not UTF-8.
bool openByName(QFile &file, const QString &name, QIODevice::OpenMode mode);

// Makes the folders of relative (parts separated by "/") inside root and
// returns the innermost one, never making anything outside root. Throws
// SaveError.
QString makeFoldersInside(const QString &root, const QString &relative);

} // namespace vindrel::cli
