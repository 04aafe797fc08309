/*
 * Turns the process's folder and arguments into lossless text, and resolves relative paths by text
 * alone, without following links.
 */
#include "base/process.h"

#include "base/error.h"
#include "base/filename.h"
#include "base/filesystem.h"

#include <QDir>
#include <cerrno>
#include <unistd.h>

namespace vindrel {

QString currentFolder()
{
    QByteArray buffer(4096, '\0');
    // ERANGE means the buffer is too small, so it doubles, 4096 to 8192 and on; other errors
    // throw.
    while (::getcwd(buffer.data(), size_t(buffer.size())) == nullptr) {
        if (errno != ERANGE)
            throw Error(QStringLiteral("cannot read the current folder: %1").arg(systemErrorText(errno)));
        buffer.resize(buffer.size() * 2);
    }
    return decodeFileName(QByteArray(buffer.constData()));
}

QString absolutePath(const QString &path)
{
    // An absolute path never asks for the current folder, so it works even when that folder was
    // removed.
    return path.startsWith(u'/') ? QDir::cleanPath(path) : absolutePath(path, currentFolder());
}

QString absolutePath(const QString &path, const QString &folder)
{
    return QDir::cleanPath(path.startsWith(u'/') ? path : folder + u'/' + path);
}

QStringList decodeArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << decodeFileName(QByteArray(argv[i]));
    return arguments;
}

} // namespace vindrel
