#pragma once

#include <QString>
#include <QStringList>

namespace vindrel {

// The process's own state as text, bytes kept (see decodeFileName).

// The current folder. Throws Error when the system cannot give it (it was
// removed, or a folder above it cannot be read).
QString currentFolder();

// path made absolute against folder (the current folder when not given) and
// cleaned of "." and "..".
QString absolutePath(const QString &path);
QString absolutePath(const QString &path, const QString &folder);

// The arguments as the system passed them, the program name first, each
// byte kept: a name that is not UTF-8 survives as decodeFileName gives it.
QStringList decodeArguments(int argc, const char *const *argv);

} // namespace vindrel
