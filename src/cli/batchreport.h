#pragma once

#include "base/error.h"
#include "base/filesystem.h"
#include "pipeline/batchexport.h"

#include <QJsonObject>
#include <QString>
#include <QTextStream>

#include <optional>

namespace vindrel::cli {

// What became of a photo or a path named, as the report and the lines for
// people say it.
enum class Status {
    Saved,    // saved under a new name
    Exists,   // an output made from it exists already (--skip-existing)
    Missing,  // nothing under the name given
    NotPhoto, // not a photo: no photo format, smaller than 64 x 64, or an output of this program
    Failed,   // could not be read or saved
};

// "saved", "exists", "missing", "not-photo" or "failed".
const char *statusName(Status status);

// One line of the report.
struct ReportLine {
    QString source;
    QString output; // null when nothing was written or found
    Status status = Status::Saved;
    QString reason; // the English text; empty for a plain success
    // ErrorReason's code (reasonCode); empty for a plain success.
    QString reasonCode;
    // What was written, for a photo saved: the file's size in bytes, its
    // width and height, its JPEG quality (0 for PNG).
    std::optional<WrittenFile> written = {};
};

// The --report: one JSON object a line for each photo: source, output (null
// when none), status, reason and reason_code; for a photo saved also bytes,
// width, height and quality (null for PNG). A name whose bytes are not
// UTF-8 is written in its readable form, U+FFFD for each foreign byte, with
// its exact bytes in base64 under source_base64 or output_base64. Each line
// is written whole as it is added, so a run that is killed leaves whole
// lines; a write that fails is remembered and nothing more is written.
class Report {
public:
    // No report.
    Report() = default;
    // The report into a file ("-": the stream given), replaced or, with
    // append, added to (after a line break when the file does not end with
    // one); throws UsageError.
    Report(const QString &path, bool append, QTextStream &standardOutput);
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Writes one line; false when it (or an earlier one) could not be written.
    bool add(const ReportLine &line);
    // Puts the file's lines on the disk; false when that or any write failed.
    bool finish();
    // Why the report could not be written; empty while it could.
    const QString &error() const { return mError; }

    // The line's JSON text, without the line break.
    static QByteArray lineText(const ReportLine &line);

private:
    bool write(const QByteArray &bytes);
    void fail(int code);

    QString mPath;
    FileDescriptor mFile;
    QTextStream *mStream = nullptr;
    QString mError;
};

} // namespace vindrel::cli
