#pragma once

#include "cli/batchoptions.h"
#include "cli/batchreport.h"
#include "photos/photolist.h"

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vindrel::cli {

// The most a --files-from list may hold.
inline constexpr qint64 kMaxNameListBytes = qint64(256) << 20;

// The names of the --files-from list, read from its file or from
// standardInput; throws UsageError. A list larger than kMaxNameListBytes and
// a device (other than a terminal) are refused.
QStringList readNameList(const CommandLine &line, QIODevice *standardInput);

// A path named or a file found that is not listed as a photo, and why.
struct Refusal {
    QString path;  // absolute
    QString given; // as the PATH or list entry gave it
    Status status = Status::NotPhoto;
    ErrorReason reason = ErrorReason::Unknown;
    QString text;       // the English text
    bool fault = false; // makes the exit status 1
};

// Lists the photos of the paths named, once each, and keeps what it refuses
// with the reason.
class PhotoCollector {
public:
    // warningsOf, when given, hands over (and clears) the warnings the
    // libraries raised while a file was looked at.
    explicit PhotoCollector(std::function<QStringList()> warningsOf = {});

    // Adds a photo, or the photos of a folder and its subfolders.
    void addPath(const QString &argument);

    // The photos listed so far, absolute, in the order met.
    const QStringList &photos() const { return mList.entries(); }
    // What was refused, in the order met.
    const QList<Refusal> &refusals() const { return mRefusals; }
    // The warnings worth showing met while listing, each naming its photo.
    const QStringList &warnings() const { return mWarnings; }
    // The folder below its folder PATH that a photo was found in ("" for a
    // photo named directly).
    QString placeOf(const QString &photo) const { return mPlaces.value(photo); }
    // The photo as its PATH or list entry gave it: that PATH and its place
    // below it for a photo found in a folder.
    QString givenNameOf(const QString &photo) const { return mGiven.value(photo, photo); }

private:
    void addPhoto(const QString &path, const QString &given, bool direct, const QString &place);
    void refuse(const QString &path, const QString &given, ErrorReason reason, const QString &detail, bool direct);

    std::function<QStringList()> mWarningsOf;
    PhotoList mList;
    QHash<QString, QString> mPlaces;
    QHash<QString, QString> mGiven;
    QList<Refusal> mRefusals;
    QStringList mWarnings;
};

} // namespace vindrel::cli
