#pragma once

#include <cstdint>
#include <functional>

namespace vindrel {

// Walks the chunks of a PNG file of fileSize bytes, reading the 8-byte header
// of the chunk at offset through readHeader. False when a chunk other than
// image data claims to run past the end of the file: libpng takes (and
// clears) memory for such a chunk's claimed length, up to 2 GB, before it
// finds the file short. Image data running past the end is a cut file, which
// the decoder reports itself. With wholeFile false the walk ends at the first
// image data, which is as far as reading the header goes.
bool pngChunksFitFile(std::int64_t fileSize,
                      const std::function<bool(std::int64_t offset, unsigned char *header)> &readHeader,
                      bool wholeFile = true);

} // namespace vindrel
