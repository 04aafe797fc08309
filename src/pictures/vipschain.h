#pragma once

#include <vips/vips.h>

#include <vector>

namespace vindrel {

// Owns every intermediate image of one libvips pipeline and drops them
// together. The one error style: a step that fails gives nullptr, and the
// caller turns libvips' reason (takeVipsError) into its own error.
class VipsImageChain {
public:
    VipsImageChain() = default;
    VipsImageChain(const VipsImageChain &) = delete;
    VipsImageChain &operator=(const VipsImageChain &) = delete;
    ~VipsImageChain()
    {
        for (VipsImage *image : mImages)
            g_object_unref(image);
    }

    // Keeps image (null is allowed and kept out) and returns it.
    VipsImage *keep(VipsImage *image)
    {
        if (image)
            mImages.push_back(image);
        return image;
    }

    // Keeps an operation's output: status is what the operation returned, out
    // its output slot, cleared here. Null when the operation failed.
    VipsImage *keep(int status, VipsImage *&out)
    {
        VipsImage *image = keep(out);
        out = nullptr;
        return status == 0 ? image : nullptr;
    }

private:
    std::vector<VipsImage *> mImages;
};

} // namespace vindrel
