#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>
#include <QTextStream>

#include <optional>

namespace vindrel::cli {

// The --report: one JSON object a line for each photo: source, output (null
// when none), status (saved, skipped or failed) and reason. A name whose bytes
// are not UTF-8 is written in its readable form, U+FFFD for each foreign byte,
// with its exact bytes in base64 under source_base64 or output_base64.
class Report {
public:
    // Opens the report file ("-": the stream given; none: no report); throws UsageError.
    Report(const std::optional<QString> &path, QTextStream &standardOutput);

    // Writes and flushes one photo's line (nothing without a report); a null output is written as null.
    void add(const QString &source, const QString &output, const char *status, const QString &reason);

private:
    static void putName(QJsonObject &entry, const QString &key, const QString &name);

    QFile mFile;
    std::optional<QTextStream> mOwnStream;
    QTextStream *mStream = nullptr;
};

} // namespace vindrel::cli
