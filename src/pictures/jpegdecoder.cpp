/*
 * Runs one libjpeg decode from an open descriptor, turning the library's long-jump errors into
 * return values. A decoder moves through readHeader and then one of decodeFitted, decodeWhole or
 * firstWarning, and all of them work on the shared session, which holds the decompressor, the
 * error manager and the read position. The small "Steps" functions are where libjpeg's header,
 * start, row and finish calls are made, so an error lands in a frame without destructors and comes
 * back as false. The callers then build a text or a reason from the message code and the saved
 * errno. The Exif parser at the end works on plain bytes and needs no session.
 */
#include "pictures/jpegdecoder.h"

#include "base/inputfile.h"
#include "pictures/jpegerrors.h"
#include "pictures/resample.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <jerror.h>

namespace vindrel {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Feeds libjpeg from a descriptor. A file that ends before the picture
// does gets a fake end marker after a warning, as libjpeg's own sources do;
// the warning fails the decode (see JpegErrors::Warnings::Fail).
struct DescriptorSource {
    // Must stay the first member: libjpeg hands back a pointer to it, which the callbacks cast to
    // the whole DescriptorSource.
    jpeg_source_mgr pub;
    int fd;
    // Where the next pread starts, which is just past the bytes already buffered. The descriptor's
    // own position is neither used nor moved.
    off_t offset;
    // The errno of a failed read, or 0. The failure reports test it first, because libjpeg's own
    // code says only that reading failed.
    int readError;
    JOCTET buffer[kReadChunk];
};

// Nothing to prepare: the session starts zeroed, so the empty buffer makes libjpeg call
// fillInputBuffer for its first byte.
void initSource(j_decompress_ptr) { }
void termSource(j_decompress_ptr) { }

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<DescriptorSource *>(cinfo->src);
    ssize_t got;
    do
        got = ::pread(source->fd, source->buffer, kReadChunk, source->offset);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        // Saved before ERREXIT, which long-jumps away and does not return.
        source->readError = errno;
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (got == 0) {
        // Under Fail and Note this warning jumps out, so the fake end marker below is reached only
        // under Ignore.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = JOCTET(0xFF);
        source->buffer[1] = JOCTET(JPEG_EOI);
        got = 2;
    } else {
        source->offset += got;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = std::size_t(got);
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    auto *source = reinterpret_cast<DescriptorSource *>(cinfo->src);
    if (count <= 0)
        return;
    // With 100 bytes buffered, a skip of 60 just moves the pointer, while a skip of 300 drops the
    // buffer and moves the file offset on by the remaining 200.
    if (std::size_t(count) <= source->pub.bytes_in_buffer) {
        source->pub.next_input_byte += count;
        source->pub.bytes_in_buffer -= std::size_t(count);
        return;
    }
    // Past what is buffered: the next read starts beyond it (a skip past the
    // end of the file then reads nothing, which is the premature end above).
    source->offset += off_t(std::size_t(count) - source->pub.bytes_in_buffer);
    source->pub.bytes_in_buffer = 0;
}

// The "ICC_PROFILE\0" tag of an APP2 block; only its presence matters here.
constexpr unsigned char kIccTag[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr unsigned char kExifTag[] = {'E', 'x', 'i', 'f', 0, 0};

bool startsWith(const jpeg_saved_marker_ptr marker, const unsigned char *tag, std::size_t size)
{
    // The length is checked first, as a short marker may hold fewer bytes than the tag.
    return marker->data_length >= size && std::memcmp(marker->data, tag, size) == 0;
}

} // namespace

// Everything libjpeg touches during one decode: trivially destructible, so
// the error manager's long jump may leave it behind.
struct JpegDecoder::Session {
    jpeg_decompress_struct info;
    JpegErrors errors;
    DescriptorSource source;
};

namespace {

using Session = JpegDecoder::Session;

// setjmp lives only in the next three functions, whose locals have no
// destructors; the decoder owns the session and destroys it.
bool readHeaderSteps(Session &s)
{
    // A jump target is valid only while the function that set it is still running, so each of
    // these functions sets its own.
    if (setjmp(s.errors.jump))
        return false;
    // This call clears the whole struct except its error manager and client data, so the memory
    // limit and the source can only be set after it.
    jpeg_create_decompress(&s.info);
    // libjpeg holds the buffers of a whole picture (a progressive file's
    // coefficients) within this, failing the decode beyond it.
    s.info.mem->max_memory_to_use = long(kDecodeHardLimit);
    s.info.src = &s.source.pub;
    // Exif blocks are kept whole because the orientation directory may lie anywhere in them. Of
    // APP2 only the tag's length is kept, enough for the comparison in readHeader.
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&s.info, JPEG_APP0 + 2, sizeof kIccTag);
    jpeg_read_header(&s.info, TRUE);
    return true;
}

bool startSteps(Session &s, int shrink, J_COLOR_SPACE space)
{
    if (setjmp(s.errors.jump))
        return false;
    s.info.scale_num = 1;
    s.info.scale_denom = unsigned(shrink);
    s.info.out_color_space = space;
    // For a multi-scan file this reads all the scans into memory, so damage, an early end or the
    // memory limit can already show here. The output size is final only after it.
    jpeg_start_decompress(&s.info);
    return true;
}

// Reads what follows the last row, up to the end marker.
bool finishSteps(Session &s)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_finish_decompress(&s.info);
    return true;
}

// Reads count rows into rows; false on any error or warning.
bool readRowSteps(Session &s, JSAMPARRAY rows, int count)
{
    if (setjmp(s.errors.jump))
        return false;
    for (int done = 0; done < count;) {
        // libjpeg may return fewer rows than asked for, so the loop goes on from the first row
        // still missing.
        const int got = int(jpeg_read_scanlines(&s.info, rows + done, JDIMENSION(count - done)));
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

} // namespace

// The braces zero the session: the file offset, the saved read error and the count of buffered
// bytes all start at 0.
JpegDecoder::JpegDecoder(const InputFile &file) : mSession(new Session{})
{
    Session &s = *mSession;
    // The error manager must be in place before readHeaderSteps creates the decompressor, as
    // creation itself can fail.
    s.info.err = useJpegErrors(s.errors, JpegErrors::Warnings::Fail);
    s.source.pub.init_source = initSource;
    s.source.pub.fill_input_buffer = fillInputBuffer;
    s.source.pub.skip_input_data = skipInputData;
    s.source.pub.resync_to_restart = jpeg_resync_to_restart;
    s.source.pub.term_source = termSource;
    s.source.fd = file.descriptor();
}

JpegDecoder::~JpegDecoder()
{
    // Safe on a session that was never created: its memory pool is null.
    jpeg_destroy_decompress(&mSession->info);
}

int JpegDecoder::width() const
{
    return int(mSession->info.image_width);
}
int JpegDecoder::height() const
{
    return int(mSession->info.image_height);
}

DecodeFacts JpegDecoder::facts() const
{
    jpeg_decompress_struct &info = mSession->info;
    DecodeFacts facts;
    facts.kind = jpeg_has_multiple_scans(&info) ? DecodeFacts::Kind::JpegWhole : DecodeFacts::Kind::JpegSequential;
    facts.width = info.image_width;
    facts.height = info.image_height;
    facts.components = info.num_components;
    return facts;
}

JpegDecoder::LenientHeader JpegDecoder::readLeniently(const InputFile &file)
{
    JpegDecoder decoder(file);
    Session &s = *decoder.mSession;
    // Replaces the constructor's Fail policy before the header is read, so that warnings in the
    // header no longer stop it.
    s.info.err = useJpegErrors(s.errors, JpegErrors::Warnings::Ignore);
    QString why;
    if (!decoder.readHeader(&why))
        return {};
    return {decoder.facts(), decoder.orientation()};
}

bool JpegDecoder::hitMemoryLimit() const
{
    const int code = mSession->errors.pub.msg_code;
    // A failed read is ruled out first. The first code comes when libjpeg would need a temporary
    // file to stay within its limit, the second when an allocation fails.
    return mSession->source.readError == 0 && (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY);
}

namespace {

QString failureText(const Session &s)
{
    if (s.source.readError != 0)
        return systemErrorText(s.source.readError);
    if (s.errors.endedEarly())
        return QStringLiteral("файл JPEG обрезан (%1)").arg(s.errors.message());
    return QStringLiteral("файл JPEG повреждён (%1)").arg(s.errors.message());
}

} // namespace

bool JpegDecoder::readHeader(QString *why)
{
    Session &s = *mSession;
    if (!readHeaderSteps(s)) {
        *why = failureText(s);
        return false;
    }
    bool profile = false;
    for (jpeg_saved_marker_ptr m = s.info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 2 && startsWith(m, kIccTag, sizeof kIccTag))
            profile = true;
        if (m->marker == JPEG_APP0 + 1 && mOrientation == 1 && startsWith(m, kExifTag, sizeof kExifTag))
            mOrientation = exifOrientation(m->data + sizeof kExifTag, m->data_length - sizeof kExifTag);
    }
    const J_COLOR_SPACE space = s.info.jpeg_color_space;
    // A 12-bit photo, a CMYK one or one with a profile leaves this false, although its header was
    // read well.
    mExact =
        !profile && s.info.data_precision == 8 && (space == JCS_YCbCr || space == JCS_RGB || space == JCS_GRAYSCALE);
    return true;
}

RgbImage JpegDecoder::decodeFitted(int shrink, Size target, QString *why, QString *damage)
{
    Session &s = *mSession;
    // Switched only now, so warnings in the header have already failed readHeader. The manager is
    // changed in place, keeping its jump buffer and texts.
    if (damage)
        takeJpegWarnings(s.errors, JpegErrors::Warnings::Note);
    if (!startSteps(s, shrink, JCS_RGB)) {
        *why = failureText(s);
        return {};
    }
    // libjpeg rounds the shrunk size up: a width of 1001 at 1/8 gives 126 columns, while the
    // picture covers 125.125 of them. The reduce gets both numbers, so the partial last column
    // does not stretch the result.
    const int frameW = int(s.info.output_width), frameH = int(s.info.output_height);
    if (s.info.output_components != 3) {
        *why = QStringLiteral("неожиданный формат пикселей");
        return {};
    }
    // libjpeg writes its rows straight into the reduce's buffer.
    const RgbRowFill fill = [&](std::uint8_t **rows, int count) { return readRowSteps(s, rows, count); };
    RgbImage result =
        resampleLanczos3(frameW, frameH, double(width()) / shrink, double(height()) / shrink, target, fill);
    if (result.isEmpty())
        *why = failureText(s);
    else if (damage)
        *damage = QString::fromLocal8Bit(s.errors.firstWarning);
    return result;
}

ErrorReason JpegDecoder::failureReason() const
{
    // The order matters: a refused read is told apart by its errno before the message code is
    // looked at, and what no test claims counts as damage.
    if (mSession->source.readError != 0)
        return ErrorReason::ReadFailed;
    if (hitMemoryLimit())
        return ErrorReason::TooLarge;
    return mSession->errors.endedEarly() ? ErrorReason::CutShort : ErrorReason::Damaged;
}

JpegDecoder::Samples JpegDecoder::codedSamples() const
{
    switch (mSession->info.jpeg_color_space) {
    case JCS_GRAYSCALE: return Samples::Grey;
    case JCS_CMYK:
    case JCS_YCCK: return Samples::Cmyk;
    default: return Samples::Rgb;
    }
}

bool JpegDecoder::cmykInverted() const
{
    return mSession->info.saw_Adobe_marker;
}

namespace {

// The output colour space that keeps the coded samples as they are.
J_COLOR_SPACE spaceOf(JpegDecoder::Samples samples)
{
    switch (samples) {
    case JpegDecoder::Samples::Grey: return JCS_GRAYSCALE;
    // libjpeg converts YCCK to CMYK itself, so both codings come out as four samples a pixel.
    case JpegDecoder::Samples::Cmyk: return JCS_CMYK;
    case JpegDecoder::Samples::Rgb: return JCS_RGB;
    }
    return JCS_RGB;
}

} // namespace

bool JpegDecoder::decodeWhole(unsigned char *out, std::size_t rowBytes)
{
    Session &s = *mSession;
    const J_COLOR_SPACE space = spaceOf(codedSamples());
    if (!startSteps(s, 1, space))
        return false;
    // The caller sized its buffer from rowBytes, so a mismatch must stop before a row is written.
    // A CMYK picture 100 pixels wide needs exactly 400.
    if (std::size_t(s.info.output_width) * std::size_t(s.info.output_components) != rowBytes) {
        // Written into the manager's own text so that libraryMessage reports it like an error of
        // libjpeg.
        std::snprintf(s.errors.text, sizeof s.errors.text, "unexpected output size");
        return false;
    }
    for (JDIMENSION y = 0; y < s.info.output_height; ++y) {
        JSAMPROW row = out + std::size_t(y) * rowBytes;
        if (!readRowSteps(s, &row, 1))
            return false;
    }
    // Unlike decodeFitted, this also reads up to the end marker, so damage after the last row
    // fails the decode.
    return finishSteps(s);
}

QString JpegDecoder::firstWarning(QString *why)
{
    Session &s = *mSession;
    bool whole = startSteps(s, 8, spaceOf(codedSamples()));
    // The vector may live here because the jumps land inside the step functions and never cross
    // this frame. When the start failed it stays empty and the loop does not run.
    std::vector<JSAMPLE> row(whole ? std::size_t(s.info.output_width) * std::size_t(s.info.output_components) : 0);
    JSAMPROW rows[1] = {row.data()};
    for (JDIMENSION y = 0; whole && y < s.info.output_height; ++y)
        whole = readRowSteps(s, rows, 1);
    if (whole)
        return {};
    *why = failureText(s);
    return libraryMessage();
}

QString JpegDecoder::libraryMessage() const
{
    if (mSession->source.readError != 0)
        return systemErrorText(mSession->source.readError);
    return mSession->errors.message();
}

int exifOrientation(const unsigned char *tiff, std::size_t size)
{
    // The TIFF header takes 8 bytes: the byte order mark, the number 42 and the offset of the
    // first directory.
    if (size < 8)
        return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!little && !big)
        return 1;
    // Neither reader checks bounds, so each use below must first make sure that its bytes lie
    // within size.
    const auto u16 = [&](std::size_t at) {
        return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8
                      : unsigned(tiff[at]) << 8 | unsigned(tiff[at + 1]);
    };
    const auto u32 = [&](std::size_t at) {
        return little ? std::size_t(u16(at)) | std::size_t(u16(at + 2)) << 16
                      : std::size_t(u16(at)) << 16 | std::size_t(u16(at + 2));
    };
    if (u16(2) != 42)
        return 1;
    const std::size_t directory = u32(4);
    // The directory cannot overlap the header, and its 2-byte entry count must fit. The
    // subtraction cannot wrap, as size is at least 8 here.
    if (directory < 8 || directory > size - 2)
        return 1;
    constexpr unsigned kOrientationTag = 0x0112, kShortType = 3, kLongType = 4;
    const unsigned entries = u16(directory);
    for (unsigned i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, the first is at 10
        // and the second at 22.
        const std::size_t entry = directory + 2 + 12 * std::size_t(i);
        // The entry count comes from the file and may claim more than the block holds.
        if (entry + 12 > size)
            break;
        if (u16(entry) != kOrientationTag)
            continue;
        // One value, SHORT or LONG, held in the entry itself; anything else
        // (no value, several, another type) is no orientation.
        const unsigned type = u16(entry + 2);
        const std::size_t count = u32(entry + 4);
        // A SHORT fills only the first two bytes of the 4-byte field. Big-endian 6 is stored as 00
        // 06 00 00, which read as a LONG would give 393216.
        const std::size_t value = count != 1           ? 0
                                  : type == kShortType ? u16(entry + 8)
                                  : type == kLongType  ? u32(entry + 8)
                                                       : 0;
        // The first Orientation entry decides, even when its value is unusable and becomes 1.
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

bool swapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

} // namespace vindrel
