#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdint>

namespace vindrel {

class InputFile;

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
