/*
 * Splits path text by searching back from its end for the last dot or separator, working on the
 * string alone without touching the disk.
 */
#include "pictures/pathtext.h"

namespace vindrel {

QString ExtOf(const QString &s)
{
    const qsizetype dot = s.lastIndexOf(u'.');
    return dot < 0 ? QString() : s.mid(dot + 1);
}

QString StripExt(const QString &s)
{
    const qsizetype dot = s.lastIndexOf(u'.');
    return dot < 0 ? QString() : s.left(dot);
}

QString NameOf(const QString &s)
{
    const qsizetype sep = s.lastIndexOf(kPathSeparator);
    return sep < 0 ? s : s.mid(sep + 1);
}

QString DirOf(const QString &s)
{
    const qsizetype sep = s.lastIndexOf(kPathSeparator);
    // The separator stays, so DirOf(s) + NameOf(s) always gives back s.
    return sep < 0 ? QString() : s.left(sep + 1);
}

QString WithTrailingSeparator(const QString &s)
{
    return s.endsWith(kPathSeparator) ? s : s + kPathSeparator;
}

} // namespace vindrel
