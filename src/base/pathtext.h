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
QString extOf(const QString &s);

// s without its last "." and everything after it; empty if s has no ".".
QString stripExt(const QString &s);

// The text after the last separator in s; s itself if it has none.
QString fileNameOf(const QString &s);

// s up to and including its last separator; empty if it has none.
QString dirOf(const QString &s);

// s with a separator appended unless it already ends with one.
QString withTrailingSeparator(const QString &s);

} // namespace vindrel
