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

// What walking a bitmap's run-length data (RLE8 or RLE4) finds.
struct RunWalk {
    bool endsEarly = false; // the data or its end mark comes before the last row does
    bool overflows = false; // pixels are written past their row's end or below the last row
};

// Walks run-length data from its start, as a decoder would draw it.
RunWalk walkRuns(const QByteArray &data, qsizetype at, int bits, std::int64_t width, std::int64_t height)
{
    RunWalk walk;
    std::int64_t x = 0, y = 0;
    const auto byteAt = [&](qsizetype i) { return int(quint8(data[i])); };
    // Pixels drawn from the pen on: are they inside the picture?
    const auto draw = [&](int count) {
        if (y >= height || x + count > width)
            walk.overflows = true;
        x += count;
    };
    while (true) {
        if (at + 2 > data.size()) {
            walk.endsEarly = y < height;
            return walk;
        }
        const int count = byteAt(at), code = byteAt(at + 1);
        at += 2;
        if (count > 0) {
            draw(count); // a run of one value
        } else if (code == 0) {
            x = 0; // end of line
            ++y;
        } else if (code == 1) {
            // End of bitmap: the last row must at least have begun.
            walk.endsEarly = y < height - 1 || (y == height - 1 && x == 0);
            return walk;
        } else if (code == 2) {
            if (at + 2 > data.size()) {
                walk.endsEarly = y < height;
                return walk;
            }
            x += byteAt(at); // a move right and down
            y += byteAt(at + 1);
            at += 2;
        } else {
            // Pixels as they are, padded to a 16-bit boundary.
            draw(code);
            const qsizetype bytes = bits == 8 ? code : (code + 1) / 2;
            at += (bytes + 1) / 2 * 2;
        }
    }
}

RunWalk walkRunsOf(const QByteArray &file, std::int64_t width, std::int64_t height)
{
    return walkRuns(file, qsizetype(le32At(file, 10)), bmpCompression(file) == 1 ? 8 : 4, width, height);
}

// Whether a colour mask is one run of at most 8 bits (or none at all).
bool maskQtReads(quint32 mask)
{
    if (mask == 0)
        return true;
    while (!(mask & 1))
        mask >>= 1;
    return mask <= 0xFF && (mask & (mask + 1)) == 0;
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
        return walkRunsOf(file, width, height).endsEarly;
    // Bit fields (3, 6) only exist in Windows headers; OS/2 2.x uses 3 for Huffman.
    const bool windowsHeader =
        headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    if (compression != 0 && !(windowsHeader && (compression == 3 || compression == 6)))
        return false;
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    return dataAt + rowBytes * height > fileSize;
}

bool bmpRunsOverflow(const QByteArray &file, std::int64_t width, std::int64_t height)
{
    return bmpIsRunLength(file) && walkRunsOf(file, width, height).overflows;
}

QString bmpMisreadLayout(const QByteArray &head)
{
    if (head.size() < 30)
        return {};
    const quint32 headerSize = le32At(head, 14);
    const bool core = headerSize == 12;
    const int bits = int(le16At(head, core ? 24 : 28));
    const quint32 compression = bmpCompression(head);
    // Bit fields: the masks follow the 40-byte part of the info header (V4
    // and V5 headers hold an alpha mask after them).
    if (!core && compression == 3 && (bits == 16 || bits == 32) && head.size() >= 66) {
        const int masks = headerSize >= 108 && head.size() >= 70 ? 4 : 3;
        for (int i = 0; i < masks; ++i) {
            if (!maskQtReads(le32At(head, 54 + 4 * i)))
                return QStringLiteral("файл BMP не поддерживается: цветовые поля шире 8 бит или не сплошные");
        }
    }
    // A palette: as many colours as the header says (all 2^bits when it says
    // none), of 3 bytes in an OS/2 1.x bitmap and of 4 in the others.
    if (bits >= 1 && bits <= 8 && (core || (headerSize >= 40 && head.size() >= 50))) {
        const std::int64_t used = core ? 0 : le32At(head, 46);
        const std::int64_t colours = used != 0 ? used : std::int64_t(1) << bits;
        const std::int64_t paletteEnd = 14 + std::int64_t(headerSize) + colours * (core ? 3 : 4);
        if (paletteEnd > std::int64_t(le32At(head, 10)))
            return QStringLiteral("файл BMP не поддерживается: палитра заходит на данные изображения");
    }
    return {};
}

namespace {

// Whether a palette picture has pixels whose index its palette does not hold.
bool usesMissingColours(const QImage &image)
{
    const int colours = image.colorCount();
    if (image.format() == QImage::Format_Indexed8 && colours < 256) {
        for (int y = 0; y < image.height(); ++y) {
            const uchar *row = image.constScanLine(y);
            if (std::any_of(row, row + image.width(), [&](uchar index) { return index >= colours; }))
                return true;
        }
    }
    if ((image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) && colours < 2) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelIndex(x, y) >= colours)
                    return true;
            }
        }
    }
    return false;
}

} // namespace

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
    mHead.resize(kBmpHeadBytes);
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
    if (!why->isEmpty()) {
        mReason = ErrorReason::TooLarge;
        return {};
    }
    *why = bmpMisreadLayout(mHead);
    if (!why->isEmpty()) {
        mReason = ErrorReason::NotPhoto;
        return {};
    }
    // Run-length data is judged by walking it, so the whole file is needed.
    if (bmpIsRunLength(mHead) && !readWhole(why))
        return {};
    if (bmpIsCutShort(mHead, mFileSize, width, height)) {
        *why = QStringLiteral("файл BMP обрезан: в нём меньше строк, чем в заголовке");
        mReason = ErrorReason::CutShort;
        return {};
    }
    if (bmpRunsOverflow(mHead, width, height))
        mDamage = QStringLiteral("run-length data writes outside the picture");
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
    if (usesMissingColours(image) && mDamage.isEmpty())
        mDamage = QStringLiteral("pixels use colours missing from the palette");
    if (image.format() == QImage::Format_Indexed8 && image.colorCount() < 256) {
        QList<QRgb> palette = image.colorTable();
        palette.resize(256, qRgb(0, 0, 0));
        image.setColorTable(palette);
    }
    return image;
}

} // namespace vindrel
