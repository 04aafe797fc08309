#pragma once

#include "base/error.h"
#include "base/rgbimage.h"
#include "pictures/fit.h"
#include "pictures/photoformat.h"

#include <QString>
#include <memory>

namespace vindrel {

class InputFile;

// A JPEG photo decoded by libjpeg-turbo itself, scaled down while decoding
// and streamed a strip of rows at a time into the Lanczos 3 reduce, so that
// neither the decoded frame nor the compressed file is ever held whole. It
// reads through the descriptor of an opened InputFile (from its start, with
// pread; the file must outlive the decoder).
//
// Only what libjpeg turns into sRGB exactly is decoded here: grey, YCbCr and
// RGB photos with no embedded colour profile (decodesExactly()); CMYK and
// YCCK photos and photos with a profile need a colour conversion, which is
// the caller's to do some other way. Any damage, even what libjpeg would
// only warn about and paint grey (a premature end, a corrupt segment), is a
// failure, unless the caller keeps damaged pictures (see decodeFitted).
class JpegDecoder {
public:
    explicit JpegDecoder(const InputFile &file);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // Reads the header (and the markers before the image data). False with
    // the reason in *why when the file is not a readable JPEG.
    bool readHeader(QString *why);

    // The stored size, from the header.
    int width() const;
    int height() const;
    // The EXIF orientation (1 to 8) of the first Exif block (see
    // exifOrientation); 1 when there is none or it cannot be read.
    int orientation() const { return mOrientation; }
    // What decoding costs: a progressive or multi-scan file is buffered
    // whole (every DCT coefficient of the full-size picture), a sequential
    // one is read a strip at a time. Only after a readHeader that succeeded.
    DecodeFacts facts() const;
    // The facts and the orientation of a JPEG file as libjpeg reads its
    // header, whatever it warns about (a loader that takes warnings decodes
    // such a file all the same); Kind::Unknown and 1 when the header cannot
    // be read.
    struct LenientHeader {
        DecodeFacts facts;
        int orientation = 1;
    };
    static LenientHeader readLeniently(const InputFile &file);
    // True when decodeFitted gives exactly the sRGB picture the file holds.
    bool decodesExactly() const { return mExact; }

    // Decodes at 1/shrink (1, 2, 4 or 8) and maps the picture part of the
    // shrunk frame (side / shrink, see Lanczos3Axis) onto exactly target, in
    // stored orientation. Once per decoder, after readHeader. Returns an empty
    // image with the reason in *why on failure (see failureReason).
    //
    // Every warning of libjpeg is damage (its corrupt-data notes, as
    // `djpeg -strict` and libvips' fail_on=warning take them) and fails the
    // decode, except that with damage given the picture is decoded anyway, as
    // libjpeg paints it, and *damage gets libjpeg's first warning (empty for
    // an undamaged photo). A file that ends before its picture does fails
    // either way, and so does one with a hundred warnings, as in libvips. What
    // follows the last row is never read: its tail is no part of the picture.
    RgbImage decodeFitted(int shrink, Size target, QString *why, QString *damage = nullptr);
    // What kind of failure the last one was: a file ending before its picture
    // (CutShort), a read the system refused (ReadFailed), the memory limit
    // (TooLarge, see hitMemoryLimit), or data libjpeg could not decode (Damaged).
    ErrorReason failureReason() const;

    // How the file's samples are coded: grey, RGB (YCbCr or RGB) or CMYK
    // (CMYK or YCCK).
    enum class Samples { Grey, Rgb, Cmyk };
    Samples codedSamples() const;
    // CMYK as Adobe writes it stores inverted samples (255 means no ink).
    bool cmykInverted() const;

    // Decodes the whole picture at its stored size, with no colour
    // conversion beyond libjpeg's own (grey stays grey, CMYK stays CMYK),
    // into rows of rowBytes (width x samples). Once per decoder, after
    // readHeader; false on any error or warning (see libraryMessage).
    bool decodeWhole(unsigned char *out, std::size_t rowBytes);

    // True when the last failure was libjpeg's memory limit (kDecodeHardLimit
    // for the whole-picture coefficient buffers) or memory it could not get.
    bool hitMemoryLimit() const;

    // Decodes the picture (at 1/8, with no colour conversion, throwing the
    // rows away) up to libjpeg's first warning or error and returns its words,
    // with the failure they make in *why (see failureReason); empty when the
    // picture decodes whole. Once per decoder, after readHeader.
    QString firstWarning(QString *why);

    // libjpeg's own words for the last failure (or the system's, for a
    // failed read).
    QString libraryMessage() const;

    struct Session;

private:
    std::unique_ptr<Session> mSession;
    int mOrientation = 1;
    bool mExact = false;
};

// The EXIF orientation held by the TIFF structure of an Exif block (the
// bytes after "Exif\0\0"), in either byte order: the Orientation tag of its
// first directory, wherever that lies in the block, holding one SHORT or
// LONG value. 1 when it is missing, holds no value, several or another
// type, is out of range, or the block is damaged. The one reading of a
// JPEG's orientation, whichever decoder decodes the photo.
int exifOrientation(const unsigned char *tiff, std::size_t size);

// Whether an EXIF orientation (5 to 8) turns the picture a quarter, so that
// its shown width is its stored height.
bool swapsSides(int orientation);

} // namespace vindrel
