#pragma once

#include "pictures/photoformat.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace vindrel {

class InputFile;

// Which of a photo's metadata (EXIF, IPTC, XMP) its output carries.
enum class MetadataKept {
    None,       // nothing: the file holds the pixels alone
    Rights,     // the author and the rights alone
    NoLocation, // everything but where it was taken: no GPS, no place names, no maker note
    All,        // everything the photo has
};

// The names --metadata and the settings file give the choices, in their order.
inline constexpr const char *kMetadataNames[] = {"none", "rights", "no-location", "all"};

struct MetadataSettings {
    MetadataKept kept = MetadataKept::None;
    // Fill the author and the rights fields of a photo that has none (not with None).
    QString artist;
    QString copyright;

    bool operator==(const MetadataSettings &) const = default;
};

// What of a photo's metadata goes into its output, read once with Exiv2 and
// chosen as the settings say. Whatever is carried is made true of the
// output: the orientation is 1 (the pixels are upright), the width and
// height are the file's, the colour space is sRGB, and no thumbnail (of the
// old picture) or tag of the old file's layout (strips, tiles, colour
// profile) is left.
class OutputMetadata {
public:
    // Nothing to carry.
    OutputMetadata();
    ~OutputMetadata();
    OutputMetadata(const OutputMetadata &);
    OutputMetadata &operator=(const OutputMetadata &);

    // The metadata of the photo open as file, of format, that settings keep,
    // with their texts filled in: JPEG, PNG, TIFF and WebP as Exiv2 reads
    // them; HEIF and AVIF from the blocks libheif finds, parsed by Exiv2;
    // nothing of a BMP. Nothing is read with MetadataKept::None. A photo
    // whose metadata cannot be read carries none of its own (the texts still
    // fill).
    static OutputMetadata of(const InputFile &file, PhotoFormat format, const MetadataSettings &settings);

    // True when nothing is to be written: the file stays as it was encoded.
    bool isEmpty() const;

    // The JPEG file with this metadata written into it by Exiv2, in memory,
    // for a picture of width x height pixels; the file itself when there is
    // nothing to write. Throws Error when Exiv2 fails.
    std::vector<std::uint8_t> writtenInto(const std::vector<std::uint8_t> &jpeg, int width, int height) const;

    struct Data;

private:
    std::shared_ptr<const Data> mData;
};

} // namespace vindrel
