#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdint>
#include <functional>

typedef struct _VipsImage VipsImage;

namespace vindrel {

// The photo formats we decode, told apart by content, never by name.
// Heif covers the whole family libheif reads (HEIC, AVIF and the rest of
// the ISO-BMFF image brands).
enum class PhotoFormat { Unknown, Jpeg, Png, Tiff, Bmp, Heif, Webp };

class InputFile;

// Reads the first bytes of the file and names its format; Unknown when the
// file cannot be read or holds anything else. A path that is not a regular
// file (a FIFO, a device) is never waited on: it is Unknown, and *why (when
// given) says why the file could not be read (empty for a readable file of
// another format).
PhotoFormat sniffPhotoFormat(const QString &path, QString *why = nullptr);
PhotoFormat sniffPhotoFormat(const InputFile &file);

// Names the format of a file from its first n bytes (64 are enough).
PhotoFormat photoFormatOfBytes(const unsigned char *bytes, std::int64_t n);

// Opens a JPEG, PNG, TIFF, HEIF or WebP photo with its own libvips loader
// (never a loader chosen by libvips), reading the header only; pixels are
// decoded lazily and sequentially (a HEIF or WebP picture is decoded whole on
// the first request). A HEIF photo is its primary image, already turned by
// the file's own transforms, so it carries no orientation to apply again.
// A PNG whose chunks before its image data do not fit the file is refused
// (see pngChunksFitFile); the decoder stops reading at the end of the image
// data, so what follows it is never given memory; a HEIF or WebP file whose
// container runs past its end is refused as cut. shrink (1, 2, 4 or 8) asks
// the JPEG decoder to scale down while decoding. Returns a new reference, or
// nullptr with the reason in *why. The file itself is held only as long as
// the image.
VipsImage *openPhotoWithVips(const QString &path, PhotoFormat format, int shrink, QString *why);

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

// Upper bounds for a photo, checked from its header before any decoding:
// a side above kMaxPhotoSide or more than kMaxPhotoPixels pixels is refused.
inline constexpr int kMaxPhotoSide = 65535;
inline constexpr long long kMaxPhotoPixels = 200'000'000;

// A BMP photo is decoded whole by Qt, at four bytes a pixel for most kinds:
// one whose decoded picture would need more than this is refused (about 67
// million pixels).
inline constexpr long long kMaxBmpDecodedBytes = 256LL << 20;

// True when a bitmap of width x height holds fewer rows than it claims: a
// decoder fills the missing rows with black without a word, so a bitmap cut
// short is damaged, for photos and logos alike. Uncompressed bitmaps (and
// those with bit fields) are judged by their length, fileSize, and file holds
// their first bytes (34, or all of a shorter file); run-length compressed ones
// (see bmpIsRunLength) by walking their data, and file holds all of it. Other
// compressions are not judged here.
bool bmpIsCutShort(const QByteArray &file, std::int64_t fileSize, std::int64_t width, std::int64_t height);

// True when the header (the file's first 34 bytes) says RLE8 or RLE4.
bool bmpIsRunLength(const QByteArray &head);

// Qt's BMP reader on an opened photo file: it reads through our descriptor,
// never by name, and no other Qt reader ever sees the file.
class BmpPhotoReader {
public:
    explicit BmpPhotoReader(const InputFile &file);

    // The picture's size from its header (rows counted alike whichever end is
    // stored first), or an empty size with the reason in *why when the header
    // cannot be read, the picture is beyond the photo limits or the BMP
    // decode limit, or the file is cut short.
    QSize size(QString *why);

    // Decodes the picture whose size() was accepted; null with *why on failure.
    QImage read(QString *why);

private:
    bool readWhole(QString *why);

    int mFd;
    QFile mDevice;
    QImageReader mReader;
    QByteArray mHead;
    std::int64_t mFileSize;
    QSize mSize;
};

} // namespace vindrel
