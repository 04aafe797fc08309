#pragma once

#include <QString>

typedef struct _VipsImage VipsImage;

namespace vindrel {

class InputFile;

// How a file is opened by a libvips loader.
struct VipsOpenOptions {
    // Pixels decoded on demand top to bottom (photos), or at random (logos,
    // which are read whole).
    bool sequential = true;
    // Damage that fails the load: a cut file only (libvips' "truncated"), or
    // any error of the decoder (its "error").
    bool failOnAnyError = false;
    // Beyond errors, any warning of the decoder (libvips' "warning"): libjpeg
    // reports corrupt data only as warnings, which "error" lets through.
    bool failOnWarnings = false;
    // 1, 2, 4 or 8: a JPEG scaled down while decoding.
    int shrink = 1;
};

// Opens an opened file with the named libvips loader operation
// ("jpegload_source" and the like; never a loader chosen by libvips), reading
// the header only. The loader reads through its own duplicate of our
// descriptor, so the file is the very one we opened, whatever its name
// holds, and is kept only as long as the image. Returns a new reference, or
// nullptr with libvips' reason in *why.
VipsImage *openWithVipsLoader(const InputFile &file, const char *operation, const VipsOpenOptions &options,
                              QString *why);

} // namespace vindrel
