#include "pictures/bmpformat.h"

#include "base/byteorder.h"
#include "base/inputfile.h"
#include "pictures/formatheaders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace vindrel {

bool isBmpStart(const unsigned char *b, std::int64_t n)
{
    return n >= 2 && b[0] == 'B' && b[1] == 'M';
}

// The size from the info header after the 14-byte file header: an OS/2 1.x
// header (12 bytes long) holds it in 16-bit fields, every later one in 32-bit
// fields (a negative height meaning rows stored top first). Qt decodes the
// bitmap whole.
DecodeFacts bmpFacts(const InputFile &file, VipsImage *)
{
    unsigned char b[12];
    if (file.readAt(14, b, 12) != 12)
        return {};
    DecodeFacts facts;
    facts.kind = DecodeFacts::Kind::Bmp;
    if (littleEndian32(b) == 12) {
        facts.width = littleEndian16(b + 4);
        facts.height = littleEndian16(b + 6);
    } else {
        facts.width = std::abs(std::int64_t(std::int32_t(littleEndian32(b + 4))));
        facts.height = std::abs(std::int64_t(std::int32_t(littleEndian32(b + 8))));
    }
    return facts;
}

namespace {

quint32 le16At(const QByteArray &bytes, qsizetype at)
{
    return littleEndian16(reinterpret_cast<const unsigned char *>(bytes.constData()) + at);
}

quint32 le32At(const QByteArray &bytes, qsizetype at)
{
    return littleEndian32(reinterpret_cast<const unsigned char *>(bytes.constData()) + at);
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
    *why = photoSizeRefusal(width, height);
    if (why->isEmpty() && width * height * 4 > kMaxBmpDecodedBytes)
        *why = QStringLiteral("изображение слишком велико (%1 × %2)").arg(width).arg(height);
    if (!why->isEmpty())
        return {};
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
    // Damaged run-length data leaves pixels unwritten: they are black, never
    // whatever the memory held before.
    image.fill(0);
    if (!mReader.read(&image)) {
        *why = mReader.errorString();
        return {};
    }
    // A damaged bitmap may use palette entries beyond those it stores: they
    // are black, never whatever the memory beyond the palette held.
    if (image.format() == QImage::Format_Indexed8 && image.colorCount() < 256) {
        QList<QRgb> palette = image.colorTable();
        palette.resize(256, qRgb(0, 0, 0));
        image.setColorTable(palette);
    }
    return image;
}

} // namespace vindrel
