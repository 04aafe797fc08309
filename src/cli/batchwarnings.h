#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

namespace vindrel::cli {

// libvips' warnings as vindrel-batch shows them. They arrive on any thread
// and are kept until the command's thread takes them, so that they never
// cut into its lines. Those that tell the user nothing to act on are dropped
// (see worthShowing), and each other text is kept once.
class VipsWarnings {
public:
    // Routes libvips' warnings here for the life of the object.
    VipsWarnings();
    ~VipsWarnings();
    VipsWarnings(const VipsWarnings &) = delete;
    VipsWarnings &operator=(const VipsWarnings &) = delete;

    // The warnings kept since the last call.
    QStringList take();

    // False for what libvips says that the user cannot act on: a HEIF
    // colour profile of a kind it ignores ("ignoring nclx profile"), the
    // tiles of a photo that failed (the failure says why), libpng's note on a
    // known incorrect sRGB profile, which is read as sRGB anyway.
    static bool worthShowing(const QString &text);

private:
    void add(const QString &text);

    std::mutex mMutex;
    QStringList mKept;
    QSet<QString> mSeen;
};

} // namespace vindrel::cli
