#pragma once

#include <QChar>
#include <QString>

namespace vindrel {

// The folder separator the path helpers split on.
#ifdef Q_OS_WIN
inline constexpr QChar kPathSeparator = u'\\';
#else
inline constexpr QChar kPathSeparator = u'/';
#endif

// The text after the last "." in s; empty if s has no "." or ends with ".".
// The "." is looked for anywhere in s, not only in its last component.
QString ExtOf(const QString &s);

// s without its last "." and everything after it; empty if s has no ".".
QString StripExt(const QString &s);

// The text after the last separator in s; s itself if it has none.
QString NameOf(const QString &s);

// s up to and including its last separator; empty if it has none.
QString DirOf(const QString &s);

// s with a separator appended unless it already ends with one.
QString WithTrailingSeparator(const QString &s);

} // namespace vindrel
