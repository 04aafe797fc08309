/*
 * Two stateless switches: one gives a failure reason its fixed word for reports, the other sorts
 * an errno value into a reason.
 */
#include "base/error.h"

#include <cerrno>

namespace vindrel {

const char *reasonCode(ErrorReason reason)
{
    // With no default label, a compiler that checks enum switches can point out a reason added
    // without a name.
    switch (reason) {
    case ErrorReason::Unknown: return "unknown";
    case ErrorReason::Missing: return "missing";
    case ErrorReason::Permission: return "permission";
    case ErrorReason::NotPhoto: return "not-photo";
    case ErrorReason::TooSmall: return "too-small";
    case ErrorReason::TooLarge: return "too-large";
    case ErrorReason::CutShort: return "cut-short";
    case ErrorReason::Damaged: return "damaged";
    case ErrorReason::NoSpace: return "no-space";
    case ErrorReason::ReadFailed: return "read-failed";
    case ErrorReason::WriteFailed: return "write-failed";
    case ErrorReason::NotAFile: return "not-a-file";
    case ErrorReason::OwnOutput: return "own-output";
    case ErrorReason::TooLargeForCap: return "too-large-for-cap";
    case ErrorReason::NameShared: return "name-shared";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "unknown";
}

ErrorReason reasonOfSystemError(int code, ErrorReason fallback)
{
    switch (code) {
    case ENOENT: return ErrorReason::Missing;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorReason::Permission;
    case ENOSPC:
    case EDQUOT: return ErrorReason::NoSpace;
    // The caller knows what it was doing: EIO with WriteFailed as fallback gives WriteFailed.
    default: return fallback;
    }
}

} // namespace vindrel
