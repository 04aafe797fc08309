#include "cli/batchreport.h"

#include "base/filename.h"
#include "cli/batchoptions.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel::cli {

namespace {

void putName(QJsonObject &entry, const QString &key, const QString &name)
{
    entry.insert(key, name.isNull() ? QJsonValue() : QJsonValue(displayFileName(name)));
    if (hasForeignBytes(name))
        entry.insert(key + QStringLiteral("_base64"), QString::fromLatin1(encodeFileName(name).toBase64()));
}

// True when the open file is not empty and does not end with a line break:
// a line cut by a machine that went down.
bool endsInsideALine(int fd)
{
    struct stat info;
    char last = '\n';
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
           ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

} // namespace

const char *statusName(Status status)
{
    switch (status) {
    case Status::Saved: return "saved";
    case Status::Exists: return "exists";
    case Status::Missing: return "missing";
    case Status::NotPhoto: return "not-photo";
    case Status::Failed: return "failed";
    }
    return "failed";
}

Report::Report(const QString &path, bool append, QTextStream &standardOutput) : mPath(path)
{
    if (path == kStandardStream) {
        mStream = &standardOutput;
        return;
    }
    // Read too when appending, to see whether the file ends inside a line.
    const int flags = O_CREAT | O_CLOEXEC | (append ? O_RDWR | O_APPEND : O_WRONLY | O_TRUNC);
    mFile.reset(::open(encodeFileName(path).constData(), flags, 0666));
    if (!mFile.isValid())
        throw UsageError(
            QStringLiteral("cannot write report %1: %2").arg(displayFileName(path), systemErrorDetail(errno)));
    if (append && endsInsideALine(mFile.get()))
        write("\n");
}

QByteArray Report::lineText(const ReportLine &line)
{
    QJsonObject entry;
    putName(entry, QStringLiteral("source"), line.source);
    putName(entry, QStringLiteral("output"), line.output);
    entry.insert(QStringLiteral("status"), QLatin1String(statusName(line.status)));
    // A reason may quote a name whose bytes are not UTF-8: its display form
    // keeps the line valid JSON.
    entry.insert(QStringLiteral("reason"), displayFileName(line.reason));
    entry.insert(QStringLiteral("reason_code"), line.reasonCode);
    if (line.written) {
        entry.insert(QStringLiteral("bytes"), qint64(line.written->bytes));
        entry.insert(QStringLiteral("width"), line.written->width);
        entry.insert(QStringLiteral("height"), line.written->height);
        entry.insert(QStringLiteral("quality"),
                     line.written->quality > 0 ? QJsonValue(line.written->quality) : QJsonValue());
    }
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

bool Report::add(const ReportLine &line)
{
    if (!mFile.isValid() && !mStream)
        return true;
    return write(lineText(line) + '\n');
}

bool Report::write(const QByteArray &bytes)
{
    if (!mError.isEmpty())
        return false;
    if (mStream) {
        *mStream << QString::fromUtf8(bytes);
        mStream->flush();
        if (mStream->status() != QTextStream::Ok)
            mError = QStringLiteral("cannot write the report to standard output");
        return mError.isEmpty();
    }
    // One write a line, so a run that is killed leaves whole lines.
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(mFile.get(), data, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            fail(done < 0 ? errno : EIO);
            return false;
        }
        data += done;
        left -= done;
    }
    return true;
}

bool Report::finish()
{
    if (mFile.isValid() && mError.isEmpty()) {
        // A full network disk may tell only now; a device or a pipe cannot sync, which is no failure.
        if (::fsync(mFile.get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
            fail(errno);
        else if (::close(mFile.release()) != 0 && errno != EINTR)
            fail(errno);
    }
    return mError.isEmpty();
}

void Report::fail(int code)
{
    mError = QStringLiteral("cannot write report %1: %2").arg(displayFileName(mPath), systemErrorDetail(code));
}

} // namespace vindrel::cli
