#pragma once

#include <QString>
#include <stdexcept>

namespace vindrel {

// Why something failed, in a form a program can act on: the command's report
// writes it as reason_code and picks its own wording by it, whatever language
// the message is in.
enum class ErrorReason {
    Unknown,        // no particular reason known
    Missing,        // the file or folder is not there
    Permission,     // no right to read or write it
    NotPhoto,       // not of a photo format the program reads
    TooSmall,       // below the photo minimum
    TooLarge,       // above a size or memory limit
    CutShort,       // the file ends before its data does
    Damaged,        // the data is corrupt
    NoSpace,        // the disk (or the quota) is full
    ReadFailed,     // the system could not read it
    WriteFailed,    // the system could not write it
    NotAFile,       // a folder, a pipe, a device or a socket where a file was expected
    OwnOutput,      // a file this program wrote, not taken as a photo again
    TooLargeForCap, // the file cannot be made to fit the size cap
    NameShared      // not a failure: two photos of a run share one output name
};

// The reason's machine-readable name, as reports write it: "missing",
// "permission", "not-photo", "too-small", "too-large", "cut-short", "damaged",
// "no-space", "read-failed", "write-failed", "not-a-file", "own-output",
// "too-large-for-cap", "name-shared"; "unknown" for Unknown.
const char *reasonCode(ErrorReason reason);

// The reason a system error code (errno) stands for: Missing for ENOENT,
// Permission for EACCES, EPERM and EROFS, NoSpace for ENOSPC and EDQUOT,
// otherwise the fallback given.
ErrorReason reasonOfSystemError(int code, ErrorReason fallback);

// The program's one exception type. Its message is the text a user of the
// window reads; its reason says what kind of failure it is; its detail, when
// there is one, is the library's or the system's own words for it (as they
// give them, without the file's name), for the command's messages.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message, ErrorReason reason = ErrorReason::Unknown, const QString &detail = {})
        : std::runtime_error(message.toStdString()), mMessage(message), mReason(reason), mDetail(detail)
    {
    }
    const QString &message() const { return mMessage; }
    ErrorReason reason() const { return mReason; }
    const QString &detail() const { return mDetail; }

private:
    QString mMessage;
    ErrorReason mReason;
    QString mDetail;
};

} // namespace vindrel
