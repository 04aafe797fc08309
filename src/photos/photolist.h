#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace vindrel {

// Splits a text of paths at line breaks (CR LF, a lone CR or a lone LF).
QStringList splitPathLines(const QString &text);

// The work queue: full paths in the order they were added, no two the same
// file, each one a photo of at least 64 x 64 when it was added.
class PhotoList {
public:
    const QStringList &entries() const { return mEntries; }
    int count() const { return int(mEntries.size()); }
    bool contains(const QString &path) const;

    // Appends path when it passes the probe and the photo minimum and is not
    // listed yet; returns whether it was appended.
    bool add(const QString &path);
    // Appends path without probing it (the caller has checked it); false for a duplicate.
    bool append(const QString &path);
    void clear();

private:
    static QString key(const QString &path);

    QStringList mEntries;
    QSet<QString> mKeys;
};

} // namespace vindrel
