#pragma once

#include "base/error.h"
#include "base/inputfile.h"
#include "pictures/fit.h"
#include "pictures/photoformat.h"

#include <QString>
#include <memory>
#include <optional>

typedef struct _VipsImage VipsImage;

namespace vindrel {

class BmpPhotoReader;
class JpegDecoder;

// A photo opened once, with what its header says: its format, its stored
// size and orientation, the facts that tell what decoding it costs, and
// whether it is within the photo limits. Everything that reads the photo
// afterwards (the probe, the decode-cost estimate, the fitted load) takes
// it from here, through the one descriptor, instead of opening and sniffing
// the file again. The header is read by the reader that decodes the format,
// so the size given is the size that reader opens. A source serves one load.
class PhotoSource {
public:
    explicit PhotoSource(const QString &path);
    ~PhotoSource();
    PhotoSource(const PhotoSource &) = delete;
    PhotoSource &operator=(const PhotoSource &) = delete;

    const QString &path() const { return mPath; }
    const InputFile &file() const { return mFile; }
    PhotoFormat format() const { return mFormat; }
    // Why the photo cannot be read (it cannot be opened, is of no photo
    // format, its header is damaged or its picture beyond the photo limits);
    // empty when it can.
    const QString &error() const { return mError; }
    bool isReadable() const { return mError.isEmpty(); }
    // The same as a reason, and the library's or system's own words for it
    // (English; empty when they gave none).
    ErrorReason errorReason() const { return mReason; }
    const QString &errorDetail() const { return mDetail; }

    // The stored size (0 x 0 when unreadable), the EXIF orientation still to
    // apply (1 to 8), and the size as the picture is shown.
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int orientation() const { return mOrientation; }
    Size uprightSize() const;
    const DecodeFacts &facts() const;

    // The JPEG decoder whose header was read, when it decodes the photo
    // exactly by itself (see JpegDecoder::decodesExactly); null otherwise.
    JpegDecoder *jpegDecoder() const { return mJpeg.get(); }
    // The BMP reader that sized the photo; null for other formats.
    BmpPhotoReader *bmpReader() const { return mBmp.get(); }
    // The photo opened by its libvips loader, header read, pixels decoded on
    // demand (shrink 1, 2, 4 or 8 asks a JPEG to be scaled down while
    // decoding). The loader fails on a cut file; with refuseDamage also on
    // any damage its decoder reports (for a JPEG any warning of libjpeg, for
    // the other formats any error), which fails the first request for pixels.
    // The first request at shrink 1 that keeps damage gets the image opened
    // for the header. Returns a new reference, or nullptr with the reason in *why.
    VipsImage *openWithVips(int shrink, QString *why, bool refuseDamage = false);

private:
    void readHeader();
    int ownOrientation() const;
    void readJpegHeader();
    void readBmpHeader();
    bool readVipsHeader();

    QString mPath;
    InputFile mFile;
    PhotoFormat mFormat = PhotoFormat::Unknown;
    QString mError;
    ErrorReason mReason = ErrorReason::Unknown;
    QString mDetail;
    int mWidth = 0;
    int mHeight = 0;
    int mOrientation = 1;
    mutable std::optional<DecodeFacts> mFacts;
    std::unique_ptr<JpegDecoder> mJpeg;
    std::unique_ptr<BmpPhotoReader> mBmp;
    // The colour profile made for a HEIF file's nclx box (see heifNclxProfile).
    QByteArray mProfile;
    VipsImage *mVipsImage = nullptr;
};

// The decode facts of the photo at path, from its header alone (as
// PhotoSource reads it).
DecodeFacts decodeFactsOf(const QString &path);

} // namespace vindrel
