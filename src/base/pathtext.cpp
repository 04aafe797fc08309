/*
 * Cuts text at its last dot or separator without asking the disk: "/a/b.tar.gz" has the extension
 * "gz" and strips to "/a/b.tar".
 */
#include "base/pathtext.h"

namespace vindrel {

QString extOf(const QString &s)
{
    const qsizetype dot = s.lastIndexOf(u'.');
    return dot < 0 ? QString() : s.mid(dot + 1);
}

QString stripExt(const QString &s)
{
    const qsizetype dot = s.lastIndexOf(u'.');
    return dot < 0 ? QString() : s.left(dot);
}

QString fileNameOf(const QString &s)
{
    const qsizetype sep = s.lastIndexOf(kPathSeparator);
    return sep < 0 ? s : s.mid(sep + 1);
}

// dirOf(s) + fileNameOf(s) gives s back, with or without a separator.
QString dirOf(const QString &s)
{
    const qsizetype sep = s.lastIndexOf(kPathSeparator);
    return sep < 0 ? QString() : s.left(sep + 1);
}

QString withTrailingSeparator(const QString &s)
{
    return s.endsWith(kPathSeparator) ? s : s + kPathSeparator;
}

} // namespace vindrel
