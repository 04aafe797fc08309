#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>

namespace vindrel {

class InputFile;

// What tells a file this program wrote from a photo, so that no run takes its
// own outputs for photos again. Every output carries the extended attribute
// user.vindrel.source, whose value names the photo it was made from by its
// content; copies keep it where extended attributes travel (cp -a, rsync -X,
// tar --xattrs). Where it was lost (a plain copy, FAT, sshfs), an output is
// still known by its name and its first bytes: it is named as a photo beside
// it with something added (IMG_0001_.jpg beside IMG_0001.jpg) and begins
// exactly as this program's JPEG and PNG files begin, whatever their quality,
// coding and metadata.

inline constexpr char kOutputMarkAttribute[] = "user.vindrel.source";

// The mark of a photo: "xxh128:" and the XXH3 128-bit hash of all its bytes
// in hex. Empty when the file cannot be read.
QByteArray sourceMarkOf(const InputFile &file);

// Sets the mark on a file being written; false when its file system keeps no
// extended attributes (the name rule then stands alone).
bool setOutputMark(int fd, const QByteArray &mark);

// The mark a file carries; empty when it has none.
QByteArray outputMarkOf(int fd);
// The same by name, links followed.
QByteArray outputMarkAt(const QString &path);

// How many first bytes beginsAsOwnOutput needs from a file without metadata.
inline constexpr int kOwnOutputHeadBytes = 163;

// Gives up to size bytes of a file at offset; fewer at its end, none past it.
using HeadReader = std::function<QByteArray(std::int64_t offset, int size)>;

// True when a file's first bytes are those a JPEG or PNG file of this program
// begins with. A JPEG: the JFIF header with density 1 x 1, then the metadata
// segments the file may carry (APP1 for EXIF and XMP, APP13 for IPTC), the
// two quantisation tables exactly as the encoder writes them at one of the
// qualities 1 to 100, and the frame marker of a baseline or progressive
// picture of three 8-bit components. A PNG: an 8-bit RGB header followed at
// once by the picture data.
bool beginsAsOwnOutput(const HeadReader &read);
// The same for the first bytes of a file, as many as it takes.
bool beginsAsOwnOutput(const QByteArray &head);

// True when a bare file name is named as an output of one of the photos whose
// bare names without extension are photoStems: such a stem, at least one
// character more, and ".jpg" or ".png".
bool namedAsOutputAmong(const QString &name, const QSet<QString> &photoStems);

// True when the file name in the open folder dirFd is an output of this
// program: it carries the mark or, when namedAsOutput (the name rule holds
// for a photo beside it), it begins as an output does.
bool isOwnOutputIn(int dirFd, const QByteArray &name, bool namedAsOutput);

} // namespace vindrel
