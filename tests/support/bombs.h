#pragma once

// Small files that decode to very large pictures, made by the tests: the
// layouts a header walk of our own once misread (padding after a JPEG's
// start, a HEIF meta box far into the file) and the kinds whose decoded
// samples outgrow their header's (a palette PNG, WebP).

#include "support/claimedjpeg.h"
#include "support/fixtures.h"

#include <QByteArray>
#include <QtEndian>
#include <gtest/gtest.h>
#include <vector>
#include <vips/vips.h>

namespace vindrel::test {

// The jpeg with padding put right after its start marker.
inline QByteArray paddedAfterStart(const QByteArray &jpeg, const QByteArray &padding)
{
    return jpeg.left(2) + padding + jpeg.mid(2);
}

// A progressive JPEG claiming side x side (14000: 1.1 GiB of coefficients),
// with padding after its start marker.
inline QByteArray progressiveBomb(int side, const QByteArray &padding)
{
    return paddedAfterStart(jpegClaiming(true, side, side), padding);
}

inline quint32 pngCrc(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(quint32(data.size())) + body + be32(pngCrc(body));
}

// Bytes of the filtered rows of an interlaced (Adam7) picture of w x h at
// bits a pixel: a filter byte and the packed pixels of each row of each pass.
inline qint64 adam7Bytes(qint64 w, qint64 h, int bits)
{
    struct Pass {
        int x0, y0, dx, dy;
    };
    constexpr Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 bytes = 0;
    for (const Pass &p : passes) {
        const qint64 pw = (w - p.x0 + p.dx - 1) / p.dx, ph = (h - p.y0 + p.dy - 1) / p.dy;
        if (pw > 0 && ph > 0)
            bytes += ph * (1 + (pw * bits + 7) / 8);
    }
    return bytes;
}

// A whole interlaced 1-bit palette PNG of side x side with a transparent
// entry: 1 bit a pixel in the file, 4 bytes (RGBA) once decoded.
inline QByteArray palettePngBomb(quint32 side)
{
    const QByteArray ihdr = be32(side) + be32(side) + char(1) + char(3) + char(0) + char(0) + char(1);
    const QByteArray rows(qsizetype(adam7Bytes(side, side, 1)), '\0');
    const QByteArray zlib = qCompress(rows, 9).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("PLTE", QByteArray("\x10\x20\x30", 3)) + pngChunk("tRNS", QByteArray("\x80", 1)) +
           pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

// A black RGB picture of w x h saved by libvips' saver (webpsave_buffer,
// heifsave_buffer) with its options, then ended with nullptr; empty when the
// saver fails.
template <typename... Options>
QByteArray blackPicture(int (*save)(VipsImage *, void **, size_t *, ...), int w, int h, Options... options)
{
    VipsImage *image = nullptr;
    if (vips_black(&image, w, h, "bands", 3, nullptr) != 0)
        return {};
    void *data = nullptr;
    size_t size = 0;
    const int rc = save(image, &data, &size, options..., nullptr);
    g_object_unref(image);
    QByteArray bytes;
    if (rc == 0)
        bytes = QByteArray(static_cast<const char *>(data), qsizetype(size));
    g_free(data);
    vips_error_clear();
    return bytes;
}

// A lossless WebP, black, of w x h: a few hundred bytes.
inline QByteArray losslessWebpBomb(int w, int h)
{
    return blackPicture(vips_webpsave_buffer, w, h, "lossless", TRUE, "effort", 0);
}

// An AVIF file, black, of w x h: a few kilobytes; empty without an encoder.
inline QByteArray avifBomb(int w, int h)
{
    return blackPicture(vips_heifsave_buffer, w, h, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "effort", 0);
}

namespace detail {

// One ISO-BMFF box of bytes: where it starts, where its content starts, where it ends.
struct BmffBox {
    QByteArray type;
    qsizetype at = 0, content = 0, end = 0;
};

inline std::vector<BmffBox> bmffBoxes(const QByteArray &b, qsizetype from, qsizetype to)
{
    std::vector<BmffBox> boxes;
    for (qsizetype at = from; at + 8 <= to;) {
        const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
        qint64 size = qFromBigEndian<quint32>(p);
        qsizetype content = at + 8;
        if (size == 1) {
            size = qint64(qFromBigEndian<quint64>(p + 8));
            content += 8;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < content - at || at + size > to)
            break;
        boxes.push_back({b.mid(at + 4, 4), at, content, qsizetype(at + size)});
        at += qsizetype(size);
    }
    return boxes;
}

// Adds delta to the file offsets of every item that the iloc box (content
// at content) places in the file itself (construction method 0).
inline void moveItemOffsets(QByteArray &b, qsizetype content, qint64 delta)
{
    const auto byteAt = [&](qsizetype i) { return int(quint8(b[i])); };
    const auto read = [&](qsizetype at, int size) {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | quint64(byteAt(at + i));
        return value;
    };
    const auto write = [&](qsizetype at, int size, quint64 value) {
        for (int i = size - 1; i >= 0; --i, value >>= 8)
            b[at + i] = char(value & 0xFF);
    };
    const int version = byteAt(content);
    qsizetype p = content + 4;
    const int offsetSize = byteAt(p) >> 4, lengthSize = byteAt(p) & 15, baseSize = byteAt(p + 1) >> 4;
    const int indexSize = version >= 1 ? byteAt(p + 1) & 15 : 0;
    p += 2;
    const int idSize = version < 2 ? 2 : 4;
    const quint64 items = read(p, idSize);
    p += idSize;
    for (quint64 item = 0; item < items; ++item) {
        p += idSize;
        int method = 0;
        if (version >= 1) {
            method = int(read(p, 2) & 15);
            p += 2;
        }
        p += 2; // data reference index
        const bool inFile = method == 0;
        const bool byBase = inFile && baseSize > 0 && read(p, baseSize) > 0;
        if (byBase)
            write(p, baseSize, read(p, baseSize) + quint64(delta));
        p += baseSize;
        const quint64 extents = read(p, 2);
        p += 2;
        for (quint64 extent = 0; extent < extents; ++extent) {
            p += indexSize;
            if (inFile && !byBase)
                write(p, offsetSize, read(p, offsetSize) + quint64(delta));
            p += offsetSize + lengthSize;
        }
    }
}

} // namespace detail

// The HEIF file with a free box of gap bytes after its ftyp box, so that its
// meta box (and all the rest) lies beyond the first gap bytes of the file;
// the item offsets are moved with the data, so libheif reads it as before.
inline QByteArray withMetaBeyond(QByteArray heif, qsizetype gap)
{
    const std::vector<detail::BmffBox> top = detail::bmffBoxes(heif, 0, heif.size());
    EXPECT_GE(top.size(), 2u);
    if (top.size() < 2)
        return {};
    for (const detail::BmffBox &box : top) {
        if (box.type != "meta")
            continue;
        for (const detail::BmffBox &child : detail::bmffBoxes(heif, box.content + 4, box.end))
            if (child.type == "iloc")
                detail::moveItemOffsets(heif, child.content, gap);
    }
    const QByteArray free = be32(quint32(gap)) + "free" + QByteArray(gap - 8, '\0');
    return heif.left(top[0].end) + free + heif.mid(top[0].end);
}

} // namespace vindrel::test
