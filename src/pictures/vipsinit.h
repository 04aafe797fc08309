#pragma once

#include <QString>

#include <functional>

namespace vindrel {

// Starts libvips once for the whole process and blocks every loader except
// those of the photo formats (see photoformat.h), so no other decoder ever
// sees an outside file. Whatever calls libvips calls this first; libvips is started
// only when something needs it (JPEGs libjpeg reads by itself do not).
// Safe to call from any thread, any number of times. Throws Error if libvips
// cannot start.
void ensureVips();

// Whether libvips has been started.
bool vipsStarted();

// Sets how many threads libvips gives each image pipeline while it lives
// (from when libvips starts, if it has not yet), then puts the previous
// number back. Work that already runs several
// pipelines side by side gives each one thread: the cores are busy anyway,
// and every extra thread holds buffers of its own.
class ScopedVipsThreads {
public:
    explicit ScopedVipsThreads(int threads);
    ~ScopedVipsThreads();
    ScopedVipsThreads(const ScopedVipsThreads &) = delete;
    ScopedVipsThreads &operator=(const ScopedVipsThreads &) = delete;

private:
    int mPrevious = 0;
};

// Receives one warning of libvips (a damaged tile, a corrupt marker): the
// text, without the "VIPS-WARNING" decoration.
using VipsWarningSink = std::function<void(const QString &text)>;

// Sets where libvips' warnings go from now on. A null sink restores the
// default, standard error as glib prints it; a sink that does nothing drops
// them. The sink is called on whichever thread warns, so it must be safe to
// call from any thread.
void setVipsWarningSink(VipsWarningSink sink);

// Returns libvips' pending error text and clears it.
QString takeVipsError();

} // namespace vindrel
