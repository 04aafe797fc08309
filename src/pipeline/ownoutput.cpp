#include "pipeline/ownoutput.h"

#include "base/filename.h"
#include "base/filesystem.h"
#include "base/inputfile.h"
#include "pipeline/jpegwriter.h"

#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xxhash.h>

namespace vindrel {

namespace {

constexpr std::int64_t kHashChunk = 1 << 20;
// Two quantisation table segments of 69 bytes each.
constexpr int kQuantisationBytes = 2 * 69;
// At most EXIF, XMP and IPTC, with room for a file written by a later version.
constexpr int kMostMetadataSegments = 8;
// A mark is short; anything longer is not one of ours.
constexpr int kMarkCapacity = 128;

// The JFIF header every JPEG file of the encoder starts with: start of
// image; JFIF 1.01, density unit 0, 1 x 1, no thumbnail.
const QByteArray &ownJfifHead()
{
    static const QByteArray head = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000");
    return head;
}

// The two quantisation tables the encoder writes at each quality (every
// entry 1 at 100), taken from its own files of a small picture, so that they
// are its bytes exactly.
const QSet<QByteArray> &ownQuantisationTables()
{
    static const QSet<QByteArray> tables = [] {
        QSet<QByteArray> all;
        const RgbImage picture(16, 16);
        for (int quality = kMinJpegQuality; quality <= kMaxJpegQuality; ++quality) {
            const std::vector<std::uint8_t> file = encodeJpeg(picture, {.quality = quality});
            all.insert(
                QByteArray(reinterpret_cast<const char *>(file.data()) + ownJfifHead().size(), kQuantisationBytes));
        }
        return all;
    }();
    return tables;
}

// The frame marker after the tables, its length for three components and
// 8-bit samples: baseline or progressive.
bool isOwnFrameStart(const QByteArray &bytes)
{
    return bytes == QByteArray::fromHex("ffc0001108") || bytes == QByteArray::fromHex("ffc2001108");
}

// Whether the JPEG file read reads begins as the encoder's files do: the JFIF
// header, the metadata segments (EXIF and XMP in APP1, IPTC in APP13) that
// may have been written after it, the quantisation tables of one quality and
// the frame marker.
bool beginsAsOwnJpeg(const HeadReader &read)
{
    if (read(0, int(ownJfifHead().size())) != ownJfifHead())
        return false;
    std::int64_t at = ownJfifHead().size();
    for (int segment = 0; segment < kMostMetadataSegments; ++segment) {
        const QByteArray marker = read(at, 4);
        if (marker.size() < 4 || quint8(marker[0]) != 0xFF || (quint8(marker[1]) != 0xE1 && quint8(marker[1]) != 0xED))
            break;
        at += 2 + (quint8(marker[2]) << 8 | quint8(marker[3]));
    }
    const QByteArray tables = read(at, kQuantisationBytes + 5);
    return tables.size() == kQuantisationBytes + 5 &&
           ownQuantisationTables().contains(tables.left(kQuantisationBytes)) &&
           isOwnFrameStart(tables.mid(kQuantisationBytes));
}

// An 8-bit RGB PNG header, without interlace, followed by the first picture
// data chunk: what the PNG encoder writes, sizes and checksums aside.
bool beginsAsOwnPng(const HeadReader &read)
{
    const QByteArray head = read(0, 41);
    return head.size() >= 41 && head.startsWith(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")) &&
           head.mid(24, 5) == QByteArray::fromHex("0802000000") && head.mid(37, 4) == "IDAT";
}

} // namespace

QByteArray sourceMarkOf(const InputFile &file)
{
    if (!file.isOpen())
        return {};
    XXH3_state_t *state = XXH3_createState();
    if (!state)
        return {};
    XXH3_128bits_reset(state);
    std::vector<char> chunk(kHashChunk);
    bool read = true;
    for (std::int64_t offset = 0;;) {
        const std::int64_t got = file.readAt(offset, chunk.data(), kHashChunk);
        if (got < 0) {
            read = false;
            break;
        }
        if (got == 0)
            break;
        XXH3_128bits_update(state, chunk.data(), size_t(got));
        offset += got;
    }
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state));
    XXH3_freeState(state);
    if (!read)
        return {};
    return "xxh128:" + QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest).toHex();
}

bool setOutputMark(int fd, const QByteArray &mark)
{
    return !mark.isEmpty() && ::fsetxattr(fd, kOutputMarkAttribute, mark.constData(), size_t(mark.size()), 0) == 0;
}

QByteArray outputMarkOf(int fd)
{
    char value[kMarkCapacity];
    const ssize_t size = ::fgetxattr(fd, kOutputMarkAttribute, value, sizeof value);
    return size > 0 ? QByteArray(value, size) : QByteArray();
}

QByteArray outputMarkAt(const QString &path)
{
    char value[kMarkCapacity];
    const ssize_t size = ::getxattr(encodeFileName(path).constData(), kOutputMarkAttribute, value, sizeof value);
    return size > 0 ? QByteArray(value, size) : QByteArray();
}

bool beginsAsOwnOutput(const HeadReader &read)
{
    return beginsAsOwnJpeg(read) || beginsAsOwnPng(read);
}

bool beginsAsOwnOutput(const QByteArray &head)
{
    return beginsAsOwnOutput([&](std::int64_t offset, int size) {
        return offset < head.size() ? head.mid(qsizetype(offset), size) : QByteArray();
    });
}

bool namedAsOutputAmong(const QString &name, const QSet<QString> &photoStems)
{
    if (!name.endsWith(QLatin1String(".jpg")) && !name.endsWith(QLatin1String(".png")))
        return false;
    const QString stem = name.chopped(4);
    for (qsizetype length = 1; length < stem.size(); ++length) {
        if (photoStems.contains(stem.left(length)))
            return true;
    }
    return false;
}

bool isOwnOutputIn(int dirFd, const QByteArray &name, bool namedAsOutput)
{
    // Never waited on: a FIFO put in the place of a file opens at once.
    const FileDescriptor file(::openat(dirFd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isValid())
        return false;
    if (!outputMarkOf(file.get()).isEmpty())
        return true;
    if (!namedAsOutput)
        return false;
    return beginsAsOwnOutput([&](std::int64_t offset, int size) {
        QByteArray bytes(size, '\0');
        const ssize_t got = ::pread(file.get(), bytes.data(), size_t(size), off_t(offset));
        return got > 0 ? bytes.left(got) : QByteArray();
    });
}

} // namespace vindrel
