#include "pipeline/ownoutput.h"

#include "base/filename.h"
#include "base/filesystem.h"
#include "base/inputfile.h"

#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xxhash.h>

namespace vindrel {

namespace {

constexpr std::int64_t kHashChunk = 1 << 20;
// A mark is short; anything longer is not one of ours.
constexpr int kMarkCapacity = 128;

// The bytes before the frame's size in every JPEG file the encoder writes:
// start of image; JFIF 1.01, density unit 0, 1 x 1, no thumbnail; both
// quantisation tables of quality 100 (every entry 1); the baseline frame
// marker, its length for three components and 8-bit samples.
QByteArray ownJpegHead()
{
    QByteArray head = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000");
    for (char table : {'\0', '\1'})
        head += QByteArray::fromHex("ffdb0043") + table + QByteArray(64, '\1');
    return head + QByteArray::fromHex("ffc0001108");
}

// An 8-bit RGB PNG header, without interlace, followed by the first picture
// data chunk: what the PNG encoder writes, sizes and checksums aside.
bool beginsAsOwnPng(const QByteArray &head)
{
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

bool beginsAsOwnOutput(const QByteArray &head)
{
    static const QByteArray jpeg = ownJpegHead();
    return head.startsWith(jpeg) || beginsAsOwnPng(head);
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
    QByteArray head(kOwnOutputHeadBytes, '\0');
    const ssize_t got = ::pread(file.get(), head.data(), size_t(head.size()), 0);
    return got > 0 && beginsAsOwnOutput(head.left(got));
}

} // namespace vindrel
