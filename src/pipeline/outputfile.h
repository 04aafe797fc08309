#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace vindrel {

// Returns the first candidate name under which nothing exists: FN + "." + EXT,
// then FN + "_1." + EXT, FN + "_2." + EXT, and so on. Anything at all under a
// name takes it, a folder or a symbolic link whose target is missing as well.
QString testNameAndNext(const QString &FN, const QString &EXT);

// The candidate name i of testNameAndNext: FN + "." + EXT for 0, FN + "_" + i
// + "." + EXT otherwise.
QString numberedName(const QString &FN, const QString &EXT, qint64 i);

// A failed save. name() is the file name that was being written, or the stem
// when the save failed before a name was chosen.
class SaveError : public Error {
public:
    SaveError(const QString &message, const QString &name, ErrorReason reason = ErrorReason::Unknown,
              const QString &detail = {});
    const QString &name() const;

private:
    QString mName;
};

// Writes the bytes as a new file named by testNameAndNext(stem, ext) and
// returns the name written. The file is written and synced unnamed in the
// target folder (or under a hidden temporary name where the file system has
// no unnamed files) and then linked to its name, so it appears there only
// whole, even when the process is killed. The link never replaces anything,
// so an existing file is never overwritten and no link is followed: when
// something appears under the chosen name first, the next free name is taken
// instead. After a failure nothing of the new file is left behind. The file
// carries mark (ownoutput.h) from the moment it has its name, where the file
// system keeps extended attributes; an empty mark sets none. Throws
// SaveError, naming the file and the system's reason in its message.
QString writeNewFile(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                     const QByteArray &mark = {});

// Starts a run of saves: hidden temporaries that a killed earlier run left in
// a folder where this run has to write through them (no unnamed files) are
// removed the first time it writes there. A temporary counts as left behind
// when its name is of the kind this program makes, it has not changed since
// before this call, and the process named in it is gone from this machine
// (a temporary of another machine sharing the folder: when it has not
// changed for ten minutes before this call).
void beginOutputRun();

// Makes SIGINT and SIGTERM remove the hidden temporaries being written before
// the process ends as it would have. Called once at start-up by each program;
// a signal already ignored stays ignored.
void installTemporaryFileCleanup();

namespace detail {

// Chooses the name to try next for a stem and extension; testNameAndNext in
// normal use. Tests supply their own to stage a file appearing between the
// choice and the creation.
using NameChooser = std::function<QString(const QString &stem, const QString &ext)>;

// How the file is held until it is whole: unnamed when the file system can,
// or always under a hidden temporary name (for tests of that path).
enum class TemporaryKind { Unnamed, Named };

// writeNewFile with the name choice made by chooseName; it is asked again
// whenever the chosen name turns out to be taken, a bounded number of times.
QString writeNewFileWith(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                         const NameChooser &chooseName, TemporaryKind kind = TemporaryKind::Unnamed,
                         const QByteArray &mark = {});

// The name of the hidden temporaries this process makes, without the folder
// and the counter: ".vindrel-" HOST "-" PID "-"; HOST is the machine's name
// made of letters, digits and dots only.
QByteArray temporaryPrefix();

// Removes the left-behind temporaries of a folder (see beginOutputRun) older
// than since; returns how many were removed.
int removeStaleTemporaries(const QByteArray &folder, const struct timespec &since);

} // namespace detail

} // namespace vindrel
