#include "cli/batchreport.h"

#include "base/filename.h"
#include "cli/batchfiles.h"
#include "cli/batchoptions.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>

namespace vindrel::cli {

Report::Report(const std::optional<QString> &path, QTextStream &standardOutput)
{
    if (!path)
        return;
    if (*path == kStandardStream) {
        mStream = &standardOutput;
        return;
    }
    if (!openByName(mFile, *path, QIODevice::WriteOnly))
        throw UsageError(
            QStringLiteral("cannot write report %1: %2").arg(displayFileName(*path), systemErrorText(errno)));
    mOwnStream.emplace(&mFile);
    mStream = &*mOwnStream;
}

void Report::add(const QString &source, const QString &output, const char *status, const QString &reason)
{
    if (!mStream)
        return;
    QJsonObject entry;
    putName(entry, QStringLiteral("source"), source);
    putName(entry, QStringLiteral("output"), output);
    entry.insert(QStringLiteral("status"), QLatin1String(status));
    // A reason may quote a name whose bytes are not UTF-8: its display form
    // keeps the line valid JSON.
    entry.insert(QStringLiteral("reason"), displayFileName(reason));
    // A line at a time, so a run that is killed leaves whole lines.
    *mStream << QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)) << '\n';
    mStream->flush();
}

void Report::putName(QJsonObject &entry, const QString &key, const QString &name)
{
    entry.insert(key, name.isNull() ? QJsonValue() : QJsonValue(displayFileName(name)));
    if (hasForeignBytes(name))
        entry.insert(key + QStringLiteral("_base64"), QString::fromLatin1(encodeFileName(name).toBase64()));
}

} // namespace vindrel::cli
