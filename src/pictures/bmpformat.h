#pragma once

#include "base/error.h"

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

// The bytes of a bitmap's start that hold every header field read here: the
// file header, the info header up to its colour masks, and those masks.
inline constexpr int kBmpHeadBytes = 70;

// True when a bitmap of width x height holds fewer rows than it claims: a
// decoder fills the missing rows with black without a word, so a bitmap cut
// short is damaged, for photos and logos alike. Uncompressed bitmaps (and
// those with bit fields) are judged by their length, fileSize, and file holds
// their first bytes (34 at least, or all of a shorter file); run-length
// compressed ones (see bmpIsRunLength) by walking their data, and file holds
// all of it: they are cut short when the data runs out before the last row,
// or its end mark comes before the last row is begun. Other compressions are
// not judged here.
bool bmpIsCutShort(const QByteArray &file, std::int64_t fileSize, std::int64_t width, std::int64_t height);

// True when the header (the file's first 34 bytes) says RLE8 or RLE4.
bool bmpIsRunLength(const QByteArray &head);

// True when the run-length data of a bitmap of width x height (file holds all
// of it) writes pixels outside the picture: runs past the end of their row, or
// below the last one. Qt clips them without a word, so the picture is damaged.
bool bmpRunsOverflow(const QByteArray &file, std::int64_t width, std::int64_t height);

// Why Qt's BMP reader, which takes the bitmap whose first kBmpHeadBytes bytes
// (or all of a shorter file) are head, would decode it wrongly: colour masks
// ("bit fields") of more than 8 bits or not in one run of bits, whose channel
// Qt scales to nothing (an 11-11-10 bitmap comes out black), or a palette that
// runs into the pixel data, which Qt would take as colours before reading the
// picture from the wrong place. Empty when Qt decodes it as it is stored.
QString bmpMisreadLayout(const QByteArray &head);

// Qt's BMP reader on an opened photo file: it reads through our descriptor,
// never by name, and no other Qt reader ever sees the file.
class BmpPhotoReader {
public:
    explicit BmpPhotoReader(const InputFile &file);

    // The picture's size from its header (rows counted alike whichever end is
    // stored first), or an empty size with the reason in *why when the header
    // cannot be read, the picture is beyond the photo limits or the BMP
    // decode limit, it is of a layout Qt misreads (bmpMisreadLayout), or the
    // file is cut short.
    QSize size(QString *why);

    // Decodes the picture whose size() was accepted; null with *why on failure.
    QImage read(QString *why);

    // What kind of refusal the last one of size() or read() was: TooLarge,
    // NotPhoto (a layout Qt misreads), CutShort; Unknown for the rest.
    ErrorReason reason() const { return mReason; }
    // After read: what damage the bitmap holds that Qt decodes without a word
    // (run-length data writing outside the picture, which Qt clips; pixels
    // naming colours its palette lacks, which are black), in English; empty
    // when it holds none.
    const QString &damage() const { return mDamage; }

private:
    bool readWhole(QString *why);

    int mFd;
    QFile mDevice;
    QImageReader mReader;
    QByteArray mHead;
    std::int64_t mFileSize;
    QSize mSize;
    ErrorReason mReason = ErrorReason::Unknown;
    QString mDamage;
};

} // namespace vindrel
