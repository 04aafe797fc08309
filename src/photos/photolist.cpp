/*
 * Keeps each path twice, in adding order in mEntries and as a comparison key in mKeys, so both
 * must change together.
 */
#include "photos/photolist.h"

#include "pictures/pictureprobe.h"

#include <QRegularExpression>

namespace vindrel {

namespace {

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseSensitive;
#endif

} // namespace

QStringList splitPathLines(const QString &text)
{
    // CR LF stands first in the pattern; otherwise each such break would split twice and yield an
    // extra empty line.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineBreak);
}

QString PhotoList::key(const QString &path)
{
    return kFileNameCase == Qt::CaseSensitive ? path : path.toCaseFolded();
}

bool PhotoList::contains(const QString &path) const
{
    return mKeys.contains(key(path));
}

bool PhotoList::add(const QString &path)
{
    // The set lookup comes first, so a path already listed is refused without running
    // isListablePhoto on it.
    if (contains(path) || !isListablePhoto(path))
        return false;
    return append(path);
}

bool PhotoList::append(const QString &path)
{
    const QString k = key(path);
    if (mKeys.contains(k))
        return false;
    mKeys.insert(k);
    mEntries.append(path);
    return true;
}

void PhotoList::clear()
{
    mEntries.clear();
    mKeys.clear();
}

} // namespace vindrel
