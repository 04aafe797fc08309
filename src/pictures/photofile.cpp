#include "pictures/photofile.h"

#include "pictures/inputfile.h"
#include "pictures/vipsinit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

namespace vindrel {

namespace {

std::uint32_t bigEndian32(const unsigned char *b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// The ISO-BMFF brands of still pictures and picture sequences whose primary
// image libheif decodes (HEVC and AV1 coded alike).
bool isHeifBrand(const unsigned char *brand)
{
    static const char *const brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                         "hevx", "mif1", "msf1", "avif", "avis"};
    return std::any_of(std::begin(brands), std::end(brands),
                       [brand](const char *known) { return std::memcmp(brand, known, 4) == 0; });
}

// A file that starts with an ftyp box whose major brand or one of its
// compatible brands (as far as the n bytes read hold them) is a HEIF one.
bool isHeif(const unsigned char *b, std::int64_t n)
{
    if (n < 16 || std::memcmp(b + 4, "ftyp", 4) != 0)
        return false;
    const std::int64_t boxSize = bigEndian32(b);
    if (boxSize < 16)
        return false;
    if (isHeifBrand(b + 8))
        return true;
    // Brands follow the major brand and its 4-byte minor version.
    for (std::int64_t at = 16; at + 4 <= std::min(boxSize, n); at += 4)
        if (isHeifBrand(b + at))
            return true;
    return false;
}

} // namespace

PhotoFormat photoFormatOfBytes(const unsigned char *b, std::int64_t n)
{
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return PhotoFormat::Jpeg;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(b, png, 8) == 0)
        return PhotoFormat::Png;
    if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) ||
                   (b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) || // BigTIFF
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43)))
        return PhotoFormat::Tiff;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return PhotoFormat::Bmp;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        return PhotoFormat::Webp;
    if (isHeif(b, n))
        return PhotoFormat::Heif;
    return PhotoFormat::Unknown;
}

PhotoFormat sniffPhotoFormat(const InputFile &file)
{
    // Enough for an ftyp box with a few compatible brands.
    std::array<unsigned char, 64> magic{};
    const ssize_t n = ::pread(file.descriptor(), magic.data(), magic.size(), 0);
    return photoFormatOfBytes(magic.data(), n);
}

PhotoFormat sniffPhotoFormat(const QString &path, QString *why)
{
    const InputFile file(path);
    if (why)
        *why = file.error();
    if (!file.isOpen())
        return PhotoFormat::Unknown;
    return sniffPhotoFormat(file);
}

bool pngChunksFitFile(std::int64_t fileSize,
                      const std::function<bool(std::int64_t offset, unsigned char *header)> &readHeader, bool wholeFile)
{
    std::int64_t offset = 8; // after the signature
    unsigned char header[8];
    while (offset + 8 <= fileSize) {
        if (!readHeader(offset, header))
            return false;
        const std::uint32_t length =
            std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 | std::uint32_t(header[2]) << 8 | header[3];
        if (length > 0x7FFFFFFFu) // beyond what a PNG chunk may hold
            return false;
        const bool imageData = std::memcmp(header + 4, "IDAT", 4) == 0;
        if (std::memcmp(header + 4, "IEND", 4) == 0 || (imageData && !wholeFile))
            return true;
        const std::int64_t next = offset + 12 + std::int64_t(length);
        if (next > fileSize)
            return imageData;
        offset = next;
    }
    return true;
}

namespace {

// The PNG check above on an open file, up to its image data.
bool pngChunksFit(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    const auto readHeader = [fd](std::int64_t offset, unsigned char *header) {
        return ::pread(fd, header, 8, off_t(offset)) == 8;
    };
    return pngChunksFitFile(info.st_size, readHeader, false);
}

// libheif turns a HEIF picture by the file's own transforms as it decodes
// it; an EXIF orientation the file may also carry describes that same turn
// (phones write both), so it must not be applied a second time.
VipsImage *withoutOrientation(VipsImage *image, QString *why)
{
    VipsImage *copy = nullptr;
    const int rc = vips_copy(image, &copy, nullptr);
    g_object_unref(image);
    if (rc != 0) {
        *why = takeVipsError();
        return nullptr;
    }
    vips_image_remove(copy, VIPS_META_ORIENTATION);
    return copy;
}

// True when the top-level boxes of an ISO-BMFF file (ftyp, meta, mdat and
// the like) all end within it. libheif reads a cut file's missing coded data
// as a failed seek, which says nothing of the cause.
bool heifBoxesFit(int fd, std::int64_t fileSize)
{
    std::int64_t offset = 0;
    unsigned char header[16];
    // Every box takes 8 bytes at least; past a thousand the decoder judges.
    for (int boxes = 0; boxes < 1000 && offset + 8 <= fileSize; ++boxes) {
        if (::pread(fd, header, sizeof header, off_t(offset)) < 8)
            return false;
        std::int64_t size = std::int64_t(bigEndian32(header));
        if (size == 0) // the last box, up to the end of the file
            return true;
        if (size == 1) {
            if (offset + 16 > fileSize)
                return false;
            size = std::int64_t(bigEndian32(header + 8)) << 32 | std::int64_t(bigEndian32(header + 12));
        }
        if (size < 8 || size > fileSize - offset)
            return false;
        offset += size;
    }
    return true;
}

// True when the RIFF container of a WebP file ends within it.
bool webpFits(int fd, std::int64_t fileSize)
{
    unsigned char header[8];
    if (::pread(fd, header, sizeof header, 0) != 8)
        return false;
    const std::int64_t riffSize = std::int64_t(header[4]) | std::int64_t(header[5]) << 8 |
                                  std::int64_t(header[6]) << 16 | std::int64_t(header[7]) << 24;
    return riffSize + 8 <= fileSize;
}

// Why a file of the format is refused before its decoder sees it; empty
// when it is not.
QString refusedBeforeDecoding(const InputFile &file, PhotoFormat format)
{
    static const QString cut = QStringLiteral("файл %1 обрезан: его данные выходят за конец файла");
    switch (format) {
    case PhotoFormat::Png:
        if (!pngChunksFit(file.descriptor()))
            return QStringLiteral("файл PNG повреждён: блок данных выходит за конец файла");
        break;
    case PhotoFormat::Heif:
        if (!heifBoxesFit(file.descriptor(), file.size()))
            return cut.arg(QStringLiteral("HEIF"));
        break;
    case PhotoFormat::Webp:
        if (!webpFits(file.descriptor(), file.size()))
            return cut.arg(QStringLiteral("WebP"));
        break;
    default: break;
    }
    return {};
}

} // namespace

VipsImage *openPhotoWithVips(const QString &path, PhotoFormat format, int shrink, QString *why)
{
    ensureVips();
    const InputFile file(path);
    if (!file.isOpen()) {
        *why = file.error();
        return nullptr;
    }
    *why = refusedBeforeDecoding(file, format);
    if (!why->isEmpty())
        return nullptr;
    // The source keeps its own duplicate of the descriptor, so the file is
    // read through the very handle we opened, whatever its name contains.
    VipsSource *source = vips_source_new_from_descriptor(file.descriptor());
    if (!source) {
        *why = takeVipsError();
        return nullptr;
    }
    VipsImage *image = nullptr;
    int rc = -1;
    switch (format) {
    case PhotoFormat::Jpeg:
        rc = vips_jpegload_source(source, &image, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_TRUNCATED, nullptr);
        break;
    case PhotoFormat::Png:
        rc = vips_pngload_source(source, &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                 nullptr);
        break;
    case PhotoFormat::Tiff:
        rc = vips_tiffload_source(source, &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                  nullptr);
        break;
    case PhotoFormat::Heif:
        rc = vips_heifload_source(source, &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                  nullptr);
        break;
    case PhotoFormat::Webp:
        rc = vips_webpload_source(source, &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                  nullptr);
        break;
    default: break;
    }
    g_object_unref(source);
    if (rc != 0) {
        *why = takeVipsError();
        return nullptr;
    }
    if (format == PhotoFormat::Heif)
        return withoutOrientation(image, why);
    return image;
}

namespace {

quint32 le16At(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8;
}

quint32 le32At(const QByteArray &bytes, qsizetype at)
{
    return le16At(bytes, at) | le16At(bytes, at + 2) << 16;
}

// The compression of a bitmap's header: 0 for the OS/2 1.x header, which has none.
quint32 bmpCompression(const QByteArray &head)
{
    return head.size() < 34 || le32At(head, 14) == 12 ? 0 : le32At(head, 30);
}

// Walks run-length data (RLE8 or RLE4) from its start: true when it ends before its
// end-of-bitmap mark and before its rows are all reached.
bool runsEndEarly(const QByteArray &data, qsizetype at, int bits, std::int64_t height)
{
    std::int64_t row = 0;
    const auto byteAt = [&](qsizetype i) { return int(quint8(data[i])); };
    while (row < height) {
        if (at + 2 > data.size())
            return true;
        const int count = byteAt(at), code = byteAt(at + 1);
        at += 2;
        if (count > 0)
            continue; // a run of one value
        if (code == 0) {
            ++row; // end of line
        } else if (code == 1) {
            return false; // end of bitmap
        } else if (code == 2) {
            if (at + 2 > data.size())
                return true;
            row += byteAt(at + 1); // a move right and down
            at += 2;
        } else {
            // Pixels as they are, padded to a 16-bit boundary.
            const qsizetype bytes = bits == 8 ? code : (code + 1) / 2;
            at += (bytes + 1) / 2 * 2;
            if (at > data.size())
                return true;
        }
    }
    return false;
}

} // namespace

bool bmpIsRunLength(const QByteArray &head)
{
    const quint32 compression = bmpCompression(head);
    return compression == 1 || compression == 2;
}

bool bmpIsCutShort(const QByteArray &file, std::int64_t fileSize, std::int64_t width, std::int64_t height)
{
    if (file.size() < 30 || fileSize < 30)
        return true;
    const quint32 headerSize = le32At(file, 14);
    const bool core = headerSize == 12; // OS/2 1.x: 16-bit fields, no compression
    const std::int64_t bits = le16At(file, core ? 24 : 28);
    const quint32 compression = bmpCompression(file);
    const std::int64_t dataAt = le32At(file, 10);
    if (compression == 1 || compression == 2)
        return runsEndEarly(file, qsizetype(dataAt), compression == 1 ? 8 : 4, height);
    // Bit fields (3, 6) only exist in Windows headers; OS/2 2.x uses 3 for Huffman.
    const bool windowsHeader =
        headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    if (compression != 0 && !(windowsHeader && (compression == 3 || compression == 6)))
        return false;
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    return dataAt + rowBytes * height > fileSize;
}

bool BmpPhotoReader::readWhole(QString *why)
{
    try {
        mHead.resize(qsizetype(std::min<std::int64_t>(mFileSize, kMaxBmpDecodedBytes)));
    } catch (const std::bad_alloc &) {
        *why = QStringLiteral("недостаточно памяти");
        return false;
    }
    qsizetype done = 0;
    while (done < mHead.size()) {
        const ssize_t n = ::pread(mFd, mHead.data() + done, size_t(mHead.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    mHead.resize(done);
    return true;
}

BmpPhotoReader::BmpPhotoReader(const InputFile &file) : mFd(file.descriptor()), mFileSize(file.size())
{
    mHead.resize(34);
    const ssize_t n = ::pread(file.descriptor(), mHead.data(), size_t(mHead.size()), 0);
    mHead.resize(n > 0 ? n : 0);
    // The descriptor stays ours: Qt reads through it and leaves it open.
    mDevice.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    mReader.setDevice(&mDevice);
    mReader.setFormat("bmp");
    // The BMP reader only: a file it refuses must not go on to whichever
    // other Qt reader recognises the content.
    mReader.setAutoDetectImageFormat(false);
}

QSize BmpPhotoReader::size(QString *why)
{
    const QSize stored = mReader.size();
    // Qt reports a picture stored top row first with a negative height.
    const qint64 width = stored.width(), height = qAbs(qint64(stored.height()));
    if (width <= 0 || height <= 0 || height > INT_MAX) {
        *why = mReader.errorString();
        return {};
    }
    if (width > kMaxPhotoSide || height > kMaxPhotoSide || width * height > kMaxPhotoPixels ||
        width * height * 4 > kMaxBmpDecodedBytes) {
        *why = QStringLiteral("изображение слишком велико (%1 × %2)").arg(width).arg(height);
        return {};
    }
    // Run-length data is judged by walking it, so the whole file is needed.
    if (bmpIsRunLength(mHead) && !readWhole(why))
        return {};
    if (bmpIsCutShort(mHead, mFileSize, width, height)) {
        *why = QStringLiteral("файл BMP обрезан: в нём меньше строк, чем в заголовке");
        return {};
    }
    mSize = QSize(int(width), int(height));
    return mSize;
}

QImage BmpPhotoReader::read(QString *why)
{
    // Qt refuses by a process-wide allocation limit (128 MB) that is not ours;
    // an image made here at the size and format the reader decodes to is
    // filled in place, so only our own limit above applies.
    QImage image(mSize, mReader.imageFormat());
    if (image.isNull()) {
        *why = QStringLiteral("недостаточно памяти");
        return {};
    }
    if (!mReader.read(&image)) {
        *why = mReader.errorString();
        return {};
    }
    return image;
}

} // namespace vindrel
