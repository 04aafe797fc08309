/*
 * Builds a named libvips loader over an already open descriptor and hands its output image to the
 * caller. The source goes into the loader, the options become its properties, and the build yields
 * the image. Each failed step moves libvips' error text into *why, while a failed libvips start
 * throws instead.
 */
#include "pictures/vipsopen.h"

#include "base/inputfile.h"
#include "pictures/vipsinit.h"

#include <vips/vips.h>

namespace vindrel {

namespace {

// The loader with its arguments set, or null.
VipsOperation *loaderFor(VipsSource *source, const char *operation, const VipsOpenOptions &options)
{
    VipsOperation *loader = vips_operation_new(operation);
    if (!loader)
        return nullptr;
    // The strictest request wins: with both flags set, warnings fail the load too.
    const VipsFailOn failOn = options.failOnWarnings   ? VIPS_FAIL_ON_WARNING
                              : options.failOnAnyError ? VIPS_FAIL_ON_ERROR
                                                       : VIPS_FAIL_ON_TRUNCATED;
    g_object_set(loader, "source", source, "fail_on", failOn, nullptr);
    if (options.sequential)
        g_object_set(loader, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    // Set only when asked for, since loaders of other formats need not have this property.
    if (options.shrink > 1)
        g_object_set(loader, "shrink", options.shrink, nullptr);
    return loader;
}

} // namespace

VipsImage *openWithVipsLoader(const InputFile &file, const char *operation, const VipsOpenOptions &options,
                              QString *why)
{
    ensureVips();
    VipsSource *source = vips_source_new_from_descriptor(file.descriptor());
    if (!source) {
        *why = takeVipsError();
        return nullptr;
    }
    VipsOperation *loader = loaderFor(source, operation, options);
    g_object_unref(source); // the loader holds its own reference
    if (!loader) {
        *why = takeVipsError();
        return nullptr;
    }
    VipsImage *image = nullptr;
    // The build may swap loader for an equal cached operation, hence its address; the releases
    // below apply to whichever it holds.
    if (vips_cache_operation_buildp(&loader) == 0)
        g_object_get(loader, "out", &image, nullptr);
    else
        *why = takeVipsError();
    // g_object_get gave image its own reference, so dropping the loader's outputs leaves it alive;
    // skipping this would leak them.
    vips_object_unref_outputs(VIPS_OBJECT(loader));
    g_object_unref(loader);
    return image;
}

} // namespace vindrel
