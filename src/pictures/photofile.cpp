#include "pictures/photofile.h"

#include "pictures/inputfile.h"
#include "pictures/vipsinit.h"

#include <array>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

namespace vindrel {

namespace {

PhotoFormat FormatOfMagic(const unsigned char *b, ssize_t n)
{
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return PhotoFormat::Jpeg;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(b, png, 8) == 0)
        return PhotoFormat::Png;
    if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) ||
                   (b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) ||   // BigTIFF
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43)))
        return PhotoFormat::Tiff;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M')
        return PhotoFormat::Bmp;
    return PhotoFormat::Unknown;
}

} // namespace

PhotoFormat SniffPhotoFormat(const InputFile &file)
{
    std::array<unsigned char, 8> magic{};
    const ssize_t n = ::pread(file.descriptor(), magic.data(), magic.size(), 0);
    return FormatOfMagic(magic.data(), n);
}

PhotoFormat SniffPhotoFormat(const QString &path, QString *why)
{
    const InputFile file(path);
    if (why)
        *why = file.error();
    if (!file.isOpen())
        return PhotoFormat::Unknown;
    return SniffPhotoFormat(file);
}

bool PngChunksFitFile(std::int64_t fileSize,
                      const std::function<bool(std::int64_t offset, unsigned char *header)> &readHeader,
                      bool wholeFile)
{
    std::int64_t offset = 8; // after the signature
    unsigned char header[8];
    while (offset + 8 <= fileSize) {
        if (!readHeader(offset, header))
            return false;
        const std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                                     std::uint32_t(header[2]) << 8 | header[3];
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
bool PngChunksFit(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    const auto readHeader = [fd](std::int64_t offset, unsigned char *header) {
        return ::pread(fd, header, 8, off_t(offset)) == 8;
    };
    return PngChunksFitFile(info.st_size, readHeader, false);
}

} // namespace

VipsImage *OpenPhotoWithVips(const QString &path, PhotoFormat format, int shrink, QString *why)
{
    ensureVips();
    const InputFile file(path);
    if (!file.isOpen()) {
        *why = file.error();
        return nullptr;
    }
    if (format == PhotoFormat::Png && !PngChunksFit(file.descriptor())) {
        *why = QStringLiteral("файл PNG повреждён: блок данных выходит за конец файла");
        return nullptr;
    }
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
        rc = vips_jpegload_source(source, &image, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL,
                                  "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        break;
    case PhotoFormat::Png:
        rc = vips_pngload_source(source, &image, "access", VIPS_ACCESS_SEQUENTIAL,
                                 "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        break;
    case PhotoFormat::Tiff:
        rc = vips_tiffload_source(source, &image, "access", VIPS_ACCESS_SEQUENTIAL,
                                  "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        break;
    default:
        break;
    }
    g_object_unref(source);
    if (rc != 0) {
        *why = takeVipsError();
        return nullptr;
    }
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
quint32 BmpCompression(const QByteArray &head)
{
    return head.size() < 34 || le32At(head, 14) == 12 ? 0 : le32At(head, 30);
}

// Walks run-length data (RLE8 or RLE4) from its start: true when it ends before its
// end-of-bitmap mark and before its rows are all reached.
bool RunsEndEarly(const QByteArray &data, qsizetype at, int bits, std::int64_t height)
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

bool BmpIsRunLength(const QByteArray &head)
{
    const quint32 compression = BmpCompression(head);
    return compression == 1 || compression == 2;
}

bool BmpIsCutShort(const QByteArray &file, std::int64_t fileSize, std::int64_t width, std::int64_t height)
{
    if (file.size() < 30 || fileSize < 30)
        return true;
    const quint32 headerSize = le32At(file, 14);
    const bool core = headerSize == 12; // OS/2 1.x: 16-bit fields, no compression
    const std::int64_t bits = le16At(file, core ? 24 : 28);
    const quint32 compression = BmpCompression(file);
    const std::int64_t dataAt = le32At(file, 10);
    if (compression == 1 || compression == 2)
        return RunsEndEarly(file, qsizetype(dataAt), compression == 1 ? 8 : 4, height);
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
    if (BmpIsRunLength(mHead) && !readWhole(why))
        return {};
    if (BmpIsCutShort(mHead, mFileSize, width, height)) {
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
