#pragma once

#include "pictures/error.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace vindrel {

// Returns the first candidate name under which nothing exists: FN + "." + EXT,
// then FN + "_1." + EXT, FN + "_2." + EXT, and so on. Anything at all under a
// name takes it, a folder or a symbolic link whose target is missing as well.
QString TestNameAndNext(const QString &FN, const QString &EXT);

// A failed save. name() is the file name that was being written, or the stem
// when the save failed before a name was chosen.
class SaveError : public Error {
public:
    SaveError(const QString &message, const QString &name);
    const QString &name() const;

private:
    QString mName;
};

// Writes the bytes as a new file named by TestNameAndNext(stem, ext) and
// returns the name written. The file is created exclusively, so an existing
// file is never overwritten and no link is followed: when something appears
// under the chosen name before the file is created, the next free name is
// taken instead. After a failure nothing of the new file is left behind.
// Throws SaveError, naming the file and the system's reason in its message.
QString writeNewFile(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes);

namespace detail {

// Chooses the name to try next for a stem and extension; TestNameAndNext in
// normal use. Tests supply their own to stage a file appearing between the
// choice and the creation.
using NameChooser = std::function<QString(const QString &stem, const QString &ext)>;

// writeNewFile with the name choice made by chooseName; it is asked again
// whenever the chosen name turns out to be taken, a bounded number of times.
QString writeNewFileWith(const QString &stem, const QString &ext, const std::vector<std::uint8_t> &bytes,
                         const NameChooser &chooseName);

} // namespace detail

} // namespace vindrel
