#include "app/photoorder.h"

#include "base/filename.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

namespace vindrel {

namespace {

// The user's language, or the window's (Russian) where the system names
// none: the "C" locale compares code points alone, numbers and case aside.
QCollator nameCollator()
{
    const QLocale system;
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::Russian, QLocale::Russia) : system);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Sorts paths by the keys made for each, compared part by part; the keys
// are made once per path, so a sort of 100,000 paths stays quick.
QStringList sortedByKeys(const QStringList &paths, const std::vector<std::vector<QCollatorSortKey>> &keys)
{
    std::vector<qsizetype> order(size_t(paths.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const auto &ka = keys[size_t(a)], &kb = keys[size_t(b)];
        return std::lexicographical_compare(
            ka.begin(), ka.end(), kb.begin(), kb.end(),
            [](const QCollatorSortKey &x, const QCollatorSortKey &y) { return x.compare(y) < 0; });
    });
    QStringList sorted;
    sorted.reserve(paths.size());
    for (qsizetype i : order)
        sorted << paths[i];
    return sorted;
}

} // namespace

QStringList sortedAsTree(const QStringList &paths)
{
    const QCollator collator = nameCollator();
    std::vector<std::vector<QCollatorSortKey>> keys;
    keys.reserve(size_t(paths.size()));
    for (const QString &path : paths) {
        std::vector<QCollatorSortKey> parts;
        for (const QString &part : displayFileName(path).split(u'/'))
            parts.push_back(collator.sortKey(part));
        keys.push_back(std::move(parts));
    }
    return sortedByKeys(paths, keys);
}

QStringList sortedByName(const QStringList &paths)
{
    const QCollator collator = nameCollator();
    std::vector<std::vector<QCollatorSortKey>> keys;
    keys.reserve(size_t(paths.size()));
    for (const QString &path : paths) {
        const QString shown = displayFileName(path);
        const qsizetype slash = shown.lastIndexOf(u'/');
        keys.push_back({collator.sortKey(shown.mid(slash + 1)), collator.sortKey(shown.left(slash + 1))});
    }
    return sortedByKeys(paths, keys);
}

} // namespace vindrel
