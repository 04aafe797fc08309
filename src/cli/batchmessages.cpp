/*
 * Turns an ErrorReason, with the optional detail that came with it, into one short English phrase.
 * The Error overload takes the object apart and hands over to the overload for a reason and a
 * detail, which adds the detail only where it tells more than the fixed words.
 */
#include "cli/batchmessages.h"

#include "base/filesystem.h"

#include <cerrno>

namespace vindrel::cli {

QString reasonWords(ErrorReason reason)
{
    switch (reason) {
    case ErrorReason::Unknown: return QStringLiteral("failed");
    case ErrorReason::Missing: return QStringLiteral("no such file or folder");
    case ErrorReason::Permission: return QStringLiteral("permission denied");
    case ErrorReason::NotPhoto: return QStringLiteral("not a photo");
    // The number is fixed text here, while PhotoCollector::addPhoto() compares with kPhotoMinimum,
    // so the two have to change together.
    case ErrorReason::TooSmall: return QStringLiteral("smaller than 64 x 64");
    case ErrorReason::TooLarge: return QStringLiteral("too large");
    case ErrorReason::CutShort: return QStringLiteral("cut short");
    case ErrorReason::Damaged: return QStringLiteral("damaged");
    case ErrorReason::NoSpace: return QStringLiteral("no space left on the disk");
    case ErrorReason::ReadFailed: return QStringLiteral("read error");
    case ErrorReason::WriteFailed: return QStringLiteral("write error");
    case ErrorReason::NotAFile: return QStringLiteral("not a regular file (a folder, pipe, device or socket)");
    case ErrorReason::OwnOutput: return QStringLiteral("written by vindrel, not taken as a photo again");
    case ErrorReason::TooLargeForCap: return QStringLiteral("does not fit the size cap");
    case ErrorReason::NameShared: return QStringLiteral("output name shared with another photo");
    }
    // Reached only by a value outside the cases above; with no default label, a compiler can warn
    // when a new reason has no words.
    return QStringLiteral("failed");
}

namespace {

// The system's words that say no more than the reason they stand for
// ("no such file or folder (No such file or directory)").
bool saysNoMore(ErrorReason reason, const QString &detail)
{
    // Only text arrives here, not the error number, so the detail is compared with what
    // systemErrorDetail() gives for the code.
    const auto is = [&](int code) { return detail == systemErrorDetail(code); };
    switch (reason) {
    case ErrorReason::Missing: return is(ENOENT);
    case ErrorReason::Permission: return is(EACCES) || is(EPERM);
    case ErrorReason::NoSpace: return is(ENOSPC);
    default: return false;
    }
}

} // namespace

QString englishText(ErrorReason reason, const QString &detail)
{
    const QString words = reasonWords(reason);
    // Damaged with the detail "bad marker" gives "damaged (bad marker)"; Permission with
    // "Permission denied" gives just "permission denied".
    if (detail.isEmpty() || detail.compare(words, Qt::CaseInsensitive) == 0 || saysNoMore(reason, detail))
        return words;
    return reason == ErrorReason::Unknown ? detail : words + QStringLiteral(" (") + detail + u')';
}

QString englishText(const Error &error)
{
    // The message is the last resort; if it is empty too, the call below ends in "failed".
    if (error.reason() == ErrorReason::Unknown && error.detail().isEmpty() && !error.message().isEmpty())
        return error.message();
    return englishText(error.reason(), error.detail());
}

} // namespace vindrel::cli
