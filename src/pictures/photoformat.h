#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

typedef struct _VipsImage VipsImage;

namespace vindrel {

class InputFile;

// Every photo format the program reads, in one table: what people call it,
// the names it goes by and which lists take them, how its content is
// recognised, what is checked before its decoder sees it, what its header
// says about the cost of decoding it, and which reader decodes it. Each list
// of the program (the probe's extensions, the folder scan's masks, the photo
// dialog's filter, the help texts, the libvips loaders let run) is built
// from it, so a format is added here and in its own header file only.

// The photo formats, told apart by content, never by name. Heif covers the
// whole family libheif reads (HEIC, AVIF and the rest of the ISO-BMFF image
// brands).
enum class PhotoFormat { Unknown, Jpeg, Png, Tiff, Bmp, Heif, Webp };

// What a photo's header says about decoding it, as the reader that decodes
// it reads the header (libjpeg's own header read for a JPEG, the libvips
// loader's for the formats libvips decodes), read without decoding.
struct DecodeFacts {
    enum class Kind { Unknown, JpegSequential, JpegWhole, PngRows, PngWhole, Tiff, Bmp, Heif, Webp };
    Kind kind = Kind::Unknown;
    std::int64_t width = 0, height = 0;
    // Samples a pixel: the JPEG's components, or the bands the loader
    // decodes to (a palette PNG comes out as RGB, or RGBA with transparency).
    int components = 3;
    // Bytes of one decoded sample: 2 for a 16-bit PNG or a HEIF picture
    // deeper than 8 bits.
    int sampleBytes = 1;
    // The encoded file, for a decoder that holds all of it (WebP).
    std::int64_t fileBytes = 0;

    // The bytes the format's decoder holds at its peak. A progressive or
    // multi-scan JPEG keeps every DCT coefficient of the full-size picture
    // (2 bytes each per component) whatever the decode shrink; a sequential
    // JPEG, PNG or TIFF is read a strip at a time, unless it is an interlaced
    // PNG, which is held whole; a BMP is decoded whole, twice. A HEIF picture
    // is decoded whole into planes and then into an interleaved copy; a WebP
    // file is held whole and decoded whole, into a canvas and a copy of it.
    std::int64_t decoderBytes() const;
};

// The most memory one photo's decode may take: a photo whose decode the
// header says would need more is refused before it is decoded, and a decoder
// that takes a memory limit (libjpeg) is given this one.
inline constexpr std::int64_t kDecodeHardLimit = std::int64_t(3) << 29; // 1.5 GiB

// One name a format goes by. The probe accepts every one; the folder scan and
// the photo dialog take fewer, on purpose: a scan passes TIFF files by, and
// the dialog offers neither PNG nor TIFF (a path typed into it still goes
// through the probe).
struct PhotoExtension {
    const char *name; // lower case, without the dot
    bool scanned;     // a folder scan picks it up
    bool offered;     // the photo dialog offers it
};

// Which reader decodes a format.
enum class PhotoReader {
    Jpeg, // our libjpeg reader; libvips' loader for what needs a colour conversion or whose header it refuses
    Bmp,  // Qt's BMP reader, through our descriptor
    Vips, // the format's own libvips loader, by name
};

struct PhotoFormatInfo {
    PhotoFormat format;
    const char *name; // as people read it
    std::vector<PhotoExtension> extensions;
    // The photo dialog's entry offering the format (1 is the first after
    // "All"; formats with one number share an entry, under the first one's
    // label); 0 when it has none.
    int dialogEntry = 0;
    const char *dialogLabel = nullptr;
    // Whether the first n bytes of a file (64 are enough) are of this format.
    bool (*matches)(const unsigned char *bytes, std::int64_t n);
    // Why an opened file of the format is refused before its decoder sees it
    // (a container running past the end of the file); empty when it is not.
    QString (*refusal)(const InputFile &file);
    // The decode facts of an opened file of the format, given the image its
    // libvips loader opened for the header (null when libvips does not read
    // it, or refused it); Kind::Unknown when its header cannot be read.
    DecodeFacts (*facts)(const InputFile &file, VipsImage *header);
    PhotoReader reader;
    // libvips' operation that loads the format from a source, and the class
    // of loaders let run for it; null when libvips never reads it.
    const char *vipsOperation = nullptr;
    const char *vipsLoaderClass = nullptr;
    // The decoder turns the picture by the file's own transforms, so an EXIF
    // orientation the file also carries (phones write both) describes that
    // same turn and is dropped, never applied a second time.
    bool decoderTurns = false;
};

// The table, in the order the lists are shown (the photo dialog's "All"
// entry begins with the bitmaps, as it always has).
const std::vector<PhotoFormatInfo> &photoFormats();

// The row of a format; format must not be Unknown.
const PhotoFormatInfo &photoFormatInfo(PhotoFormat format);

// Names the format of a file from its first n bytes (64 are enough).
PhotoFormat photoFormatOfBytes(const unsigned char *bytes, std::int64_t n);

// Reads the first bytes of an opened file and names its format; Unknown for
// anything else.
PhotoFormat sniffPhotoFormat(const InputFile &file);

// The same for the file at path. A path that is not a regular file (a FIFO,
// a device) is never waited on: it is Unknown, and *why (when given) says why
// the file could not be read (empty for a readable file of another format).
PhotoFormat sniffPhotoFormat(const QString &path, QString *why = nullptr);

// True when ext (without the dot) is one of the photo extensions the probe
// accepts, ignoring case.
bool isPhotoExtension(const QString &ext);

// True when the bare file name ends with one of the scanned extensions
// ("*.jpg" and the like), ignoring letter case.
bool matchesScanMasks(const QString &name);

// The scanned extensions with their dots, separated by spaces (".jpg .jpe …").
QString scanMasksText();

// The photo dialog's filter: "All|*.bmp;*.jpg;…|*.jpg|*.jpg;*.jpe;*.jpeg|…".
QString photoDialogFilter();

// The format names as a list: "JPEG, PNG, … or WebP" with conjunction
// between the last two.
QString photoFormatNames(const QString &conjunction);

// Why a file of no photo format is refused.
QString notAPhotoText();

// Upper bounds for a photo, checked from its header before any decoding:
// a side above kMaxPhotoSide or more than kMaxPhotoPixels pixels is refused.
inline constexpr int kMaxPhotoSide = 65535;
inline constexpr long long kMaxPhotoPixels = 200'000'000;

// Why a picture stored as width x height is refused by the limits above;
// empty when it is within them.
QString photoSizeRefusal(std::int64_t width, std::int64_t height);

} // namespace vindrel
