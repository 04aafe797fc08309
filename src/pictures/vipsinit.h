#pragma once

#include <QString>

namespace vindrel {

// Starts libvips once for the whole process and blocks every loader except
// the JPEG, PNG and TIFF ones, so no other decoder ever sees an outside file.
// Safe to call from any thread, any number of times. Throws Error if libvips
// cannot start.
void ensureVips();

// Returns libvips' pending error text and clears it.
QString takeVipsError();

} // namespace vindrel
