#include "pictures/photosource.h"

#include "pictures/bmpformat.h"
#include "pictures/heifcolour.h"
#include "pictures/jpegdecoder.h"
#include "pictures/vipsinit.h"
#include "pictures/vipsopen.h"

#include <vips/vips.h>

namespace vindrel {

namespace {

// Opens the photo with its format's own libvips loader, decoding pixels on
// demand top to bottom (some formats' decoders decode the whole picture on the
// first request); damage short of a cut file is left to the decoder's judgement
// unless refused. A decoder that turns the picture itself leaves no orientation
// to apply; an orientation given (1 to 8, read by our own reader) takes the
// place of the one libvips read, and a colour profile given (one made for
// what a HEIF file's nclx box names) is embedded as if the file held it.
VipsImage *openWithLoader(const InputFile &file, const PhotoFormatInfo &format, int shrink, bool refuseDamage,
                          int orientation, const QByteArray &profile, QString *why)
{
    VipsOpenOptions options;
    options.shrink = shrink;
    // libjpeg reports corrupt data as warnings only; the other decoders as errors.
    options.failOnAnyError = refuseDamage;
    options.failOnWarnings = refuseDamage && format.format == PhotoFormat::Jpeg;
    VipsImage *image = openWithVipsLoader(file, format.vipsOperation, options, why);
    if (!image || (!format.decoderTurns && orientation < 1 && profile.isEmpty()))
        return image;
    VipsImage *copy = nullptr;
    const int copied = vips_copy(image, &copy, nullptr);
    g_object_unref(image);
    if (copied != 0) {
        *why = takeVipsError();
        return nullptr;
    }
    if (format.decoderTurns || orientation == 1)
        vips_image_remove(copy, VIPS_META_ORIENTATION);
    else if (orientation > 1)
        vips_image_set_int(copy, VIPS_META_ORIENTATION, orientation);
    if (!profile.isEmpty())
        vips_image_set_blob_copy(copy, VIPS_META_ICC_NAME, profile.constData(), std::size_t(profile.size()));
    return copy;
}

} // namespace

PhotoSource::PhotoSource(const QString &path) : mPath(path), mFile(path)
{
    if (!mFile.isOpen()) {
        mError = mFile.error();
        mReason = mFile.reason();
        mDetail = mFile.detail();
        return;
    }
    mFormat = sniffPhotoFormat(mFile);
    if (mFormat == PhotoFormat::Unknown) {
        mError = notAPhotoText();
        mReason = ErrorReason::NotPhoto;
        return;
    }
    readHeader();
    if (mError.isEmpty()) {
        mError = photoSizeRefusal(mWidth, mHeight);
        mReason = ErrorReason::TooLarge;
        mDetail = QStringLiteral("%1 x %2 pixels").arg(mWidth).arg(mHeight);
    }
    if (mError.isEmpty()) {
        mReason = ErrorReason::Unknown;
        mDetail.clear();
    } else {
        mWidth = mHeight = 0;
    }
}

PhotoSource::~PhotoSource()
{
    if (mVipsImage)
        g_object_unref(mVipsImage);
}

// Read only when asked: the probe never needs them. Those of a format libvips
// decodes come from the image its loader opened for the header, so they are
// fixed before that image is handed out.
const DecodeFacts &PhotoSource::facts() const
{
    if (!mFacts)
        mFacts = mFormat == PhotoFormat::Unknown ? DecodeFacts{} : photoFormatInfo(mFormat).facts(mFile, mVipsImage);
    return *mFacts;
}

Size PhotoSource::uprightSize() const
{
    return swapsSides(mOrientation) ? Size{mHeight, mWidth} : Size{mWidth, mHeight};
}

void PhotoSource::readHeader()
{
    const PhotoFormatInfo &format = photoFormatInfo(mFormat);
    // A format refuses a file whose container runs past its end.
    mError = format.refusal(mFile);
    mReason = ErrorReason::CutShort;
    if (!mError.isEmpty())
        return;
    // A header its reader cannot read is damaged.
    mReason = ErrorReason::Damaged;
    switch (format.reader) {
    case PhotoReader::Jpeg: readJpegHeader(); break;
    case PhotoReader::Bmp: readBmpHeader(); break;
    case PhotoReader::Vips: readVipsHeader(); break;
    }
}

// A JPEG that libjpeg decodes exactly by itself is sized by that decoder,
// without starting libvips; the others are sized by libvips' loader, which
// converts their colours (and judges damage as our reader does, see loadPicFitted).
// Either way the orientation is our reader's, so that the same Exif block
// turns the picture alike on both paths.
void PhotoSource::readJpegHeader()
{
    auto decoder = std::make_unique<JpegDecoder>(mFile);
    QString why;
    // libjpeg's header read gives the facts and the orientation; when this
    // strict read refuses the header, both are read once more taking
    // libjpeg's warnings as libvips' loader does.
    if (!decoder->readHeader(&why)) {
        const JpegDecoder::LenientHeader lenient = JpegDecoder::readLeniently(mFile);
        mFacts = lenient.facts;
        mOrientation = lenient.orientation;
    } else {
        mFacts = decoder->facts();
        mOrientation = decoder->orientation();
        if (decoder->decodesExactly()) {
            mWidth = decoder->width();
            mHeight = decoder->height();
            mJpeg = std::move(decoder);
            return;
        }
    }
    readVipsHeader();
}

// A BMP is sized by the reader that decodes it, with its own checks.
void PhotoSource::readBmpHeader()
{
    mBmp = std::make_unique<BmpPhotoReader>(mFile);
    const QSize size = mBmp->size(&mError);
    // The reader knows some refusals better than a damaged header.
    if (mBmp->reason() != ErrorReason::Unknown)
        mReason = mBmp->reason();
    mWidth = size.width();
    mHeight = size.height();
}

// The orientation our own reader decided, for the formats it reads; -1 for
// the others, whose loaders' reading stands.
int PhotoSource::ownOrientation() const
{
    return mFormat == PhotoFormat::Jpeg ? mOrientation : -1;
}

bool PhotoSource::readVipsHeader()
{
    // libvips leaves a HEIF file's nclx box unread; a profile is made for it.
    if (mFormat == PhotoFormat::Heif)
        mProfile = heifNclxProfile(mFile);
    mVipsImage = openWithLoader(mFile, photoFormatInfo(mFormat), 1, false, ownOrientation(), mProfile, &mError);
    if (!mVipsImage) {
        mDetail = mError; // libvips' own words
        return false;
    }
    mWidth = mVipsImage->Xsize;
    mHeight = mVipsImage->Ysize;
    mOrientation = vips_image_get_orientation(mVipsImage);
    return true;
}

VipsImage *PhotoSource::openWithVips(int shrink, QString *why, bool refuseDamage)
{
    if (shrink == 1 && !refuseDamage && mVipsImage) {
        facts();
        VipsImage *image = mVipsImage;
        mVipsImage = nullptr;
        return image;
    }
    return openWithLoader(mFile, photoFormatInfo(mFormat), shrink, refuseDamage, ownOrientation(), mProfile, why);
}

DecodeFacts decodeFactsOf(const QString &path)
{
    return PhotoSource(path).facts();
}

} // namespace vindrel
