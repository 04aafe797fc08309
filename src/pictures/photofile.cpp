#include "pictures/photofile.h"

#include "pictures/vipsinit.h"

#include <QFile>
#include <array>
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

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(const QString &path)
        : mFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

} // namespace

PhotoFormat SniffPhotoFormat(const QString &path)
{
    Descriptor fd(path);
    if (fd.get() < 0)
        return PhotoFormat::Unknown;
    std::array<unsigned char, 8> magic{};
    const ssize_t n = ::pread(fd.get(), magic.data(), magic.size(), 0);
    return FormatOfMagic(magic.data(), n);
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
    Descriptor fd(path);
    if (fd.get() < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    if (format == PhotoFormat::Png && !PngChunksFit(fd.get())) {
        *why = QStringLiteral("файл PNG повреждён: блок данных выходит за конец файла");
        return nullptr;
    }
    // The source keeps its own duplicate of the descriptor, so the file is
    // read through the very handle we opened, whatever its name contains.
    VipsSource *source = vips_source_new_from_descriptor(fd.get());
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

} // namespace vindrel
