#pragma once

// Phone photo files (HEIC, AVIF, WebP) made by the tests themselves with
// libvips' own encoders, from pictures of the public corpus.

#include "base/filename.h"
#include "pictures/vipsinit.h"
#include "support/fixtures.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <vips/vips.h>

namespace vindrel::test {

using VipsImagePtr = std::unique_ptr<VipsImage, void (*)(gpointer)>;

inline VipsImagePtr vipsImage(VipsImage *image)
{
    return VipsImagePtr(image, g_object_unref);
}

// A corpus picture as libvips loads it (stored orientation, metadata kept),
// scaled by factor so that encoding stays quick.
inline VipsImagePtr corpusPicture(const QString &relative, double factor = 1.0)
{
    ensureVips();
    VipsImage *loaded = vips_image_new_from_file(encodeFileName(corpus(relative)).constData(), nullptr);
    if (!loaded || factor == 1.0)
        return vipsImage(loaded);
    VipsImage *scaled = nullptr;
    vips_resize(loaded, &scaled, factor, nullptr);
    g_object_unref(loaded);
    return vipsImage(scaled);
}

// The picture turned upright by its EXIF orientation, which it then no longer carries.
inline VipsImagePtr upright(VipsImage *in)
{
    VipsImage *out = nullptr;
    vips_autorot(in, &out, nullptr);
    return vipsImage(out);
}

// The picture with an alpha band: transparent on its left half, opaque on its right.
inline VipsImagePtr withLeftHalfTransparent(VipsImage *in)
{
    VipsImage *mask = nullptr, *alpha = nullptr, *out = nullptr;
    vips_black(&mask, in->Xsize / 2, in->Ysize, nullptr);
    vips_embed(mask, &alpha, 0, 0, in->Xsize, in->Ysize, "extend", VIPS_EXTEND_WHITE, nullptr);
    g_object_unref(mask);
    vips_bandjoin2(in, alpha, &out, nullptr);
    g_object_unref(alpha);
    return vipsImage(out);
}

enum class PhoneFormat { Heic, Avif, Webp };

inline const char *nameOf(PhoneFormat format)
{
    return format == PhoneFormat::Heic ? "HEIC" : format == PhoneFormat::Avif ? "AVIF" : "WebP";
}

// Saves the picture in the format (a HEIF one at bitDepth bits a sample);
// empty on success, else libvips' reason.
inline QString savePhone(VipsImage *image, const QString &path, PhoneFormat format, int bitDepth = 8)
{
    const QByteArray name = encodeFileName(path);
    int rc = 0;
    if (format == PhoneFormat::Webp) {
        rc = vips_webpsave(image, name.constData(), "Q", 90, nullptr);
    } else {
        const auto compression =
            format == PhoneFormat::Heic ? VIPS_FOREIGN_HEIF_COMPRESSION_HEVC : VIPS_FOREIGN_HEIF_COMPRESSION_AV1;
        rc = vips_heifsave(image, name.constData(), "compression", compression, "Q", 90, "effort", 0, "bitdepth",
                           bitDepth, nullptr);
    }
    return rc == 0 ? QString() : QStringLiteral("libvips: ") + takeVipsError();
}

// Whether this libvips can write the format at all: a 16 x 16 picture is
// tried once. Empty when it can, else why not.
inline QString encoderMissing(PhoneFormat format)
{
    ensureVips();
    VipsImage *black = nullptr;
    vips_black(&black, 16, 16, "bands", 3, nullptr);
    const VipsImagePtr image = vipsImage(black);
    SandBox box;
    const QString why = savePhone(image.get(), box.file(QStringLiteral("probe")), format);
    return why.isEmpty() ? QString() : QStringLiteral("no %1 encoder here (%2)").arg(nameOf(format), why);
}

#define SKIP_WITHOUT_ENCODER(format)                                                                                   \
    do {                                                                                                               \
        const QString missing = encoderMissing(format);                                                                \
        if (!missing.isEmpty())                                                                                        \
            GTEST_SKIP() << missing.toStdString();                                                                     \
    } while (false)

namespace detail {

inline quint32 big32At(const QByteArray &b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

inline void setBig32(QByteArray &b, qsizetype at, quint32 value)
{
    qToBigEndian(value, b.data() + at);
}

// Offset of the first box of type among the boxes from offset to end; -1 if none.
inline qsizetype findBox(const QByteArray &b, qsizetype offset, qsizetype end, const char *type)
{
    while (offset + 8 <= end) {
        const quint32 size = big32At(b, offset);
        if (b.mid(offset + 4, 4) == type)
            return offset;
        if (size < 8)
            return -1;
        offset += size;
    }
    return -1;
}

} // namespace detail

// Adds an irot property (turns counter-clockwise by quarterTurns quarters) to
// the primary picture of a HEIF file as libvips writes it: one coded item
// whose properties are listed first in ipma, with 7-bit property indexes.
// Every box that holds the new bytes grows, and every item location behind
// them moves. Empty when the file is not laid out that way.
inline QByteArray withHeifRotation(QByteArray b, int quarterTurns)
{
    using namespace detail;
    const qsizetype meta = findBox(b, 0, b.size(), "meta");
    if (meta < 0)
        return {};
    const qsizetype metaEnd = meta + big32At(b, meta);
    const qsizetype iprp = findBox(b, meta + 12, metaEnd, "iprp");
    const qsizetype iloc = findBox(b, meta + 12, metaEnd, "iloc");
    if (iprp < 0 || iloc < 0)
        return {};
    const qsizetype iprpEnd = iprp + big32At(b, iprp);
    const qsizetype ipco = findBox(b, iprp + 8, iprpEnd, "ipco");
    const qsizetype ipma = findBox(b, iprp + 8, iprpEnd, "ipma");
    if (ipco < 0 || ipma < 0 || b[ipma + 8] != 0 || (b[ipma + 11] & 1) != 0)
        return {};
    int properties = 0;
    const qsizetype ipcoEnd = ipco + big32At(b, ipco);
    for (qsizetype at = ipco + 8; at < ipcoEnd; at += big32At(b, at))
        ++properties;
    const QByteArray irot = QByteArray::fromHex("00000009") + "irot" + char(quarterTurns & 3);
    const qsizetype grown = irot.size() + 1; // the property and its association

    // Item locations (absolute file offsets, a base plus extents) behind
    // the meta box move.
    const int version = quint8(b[iloc + 8]);
    const int offsetSize = quint8(b[iloc + 12]) >> 4, lengthSize = quint8(b[iloc + 12]) & 15;
    const int baseSize = quint8(b[iloc + 13]) >> 4;
    if (version > 1 || offsetSize != 4 || (baseSize != 0 && baseSize != 4))
        return {};
    qsizetype at = iloc + 14;
    const int items = qFromBigEndian<quint16>(b.constData() + at);
    at += 2;
    for (int i = 0; i < items; ++i) {
        at += 2 + (version == 1 ? 2 : 0) + 2; // item, construction method, data reference
        const qsizetype base = at;
        const bool fromBase = baseSize == 4 && big32At(b, base) != 0;
        if (fromBase)
            setBig32(b, base, big32At(b, base) + quint32(grown));
        at += baseSize;
        const int extents = qFromBigEndian<quint16>(b.constData() + at);
        at += 2;
        for (int e = 0; e < extents; ++e) {
            if (!fromBase)
                setBig32(b, at, big32At(b, at) + quint32(grown));
            at += offsetSize + lengthSize;
        }
    }
    // The association goes after the primary item's others (index counted from 1).
    const qsizetype count = ipma + 18;
    b.insert(count + 1 + quint8(b[count]), char(0x80 | (properties + 1)));
    b[count] = char(quint8(b[count]) + 1);
    setBig32(b, ipma, big32At(b, ipma) + 1);
    b.insert(ipcoEnd, irot);
    setBig32(b, ipco, big32At(b, ipco) + quint32(irot.size()));
    setBig32(b, iprp, big32At(b, iprp) + quint32(grown));
    setBig32(b, meta, big32At(b, meta) + quint32(grown));
    return b;
}

// The item IDs of the coded pictures of a HEIF file, in file order (their
// infe boxes, version 2).
inline std::vector<int> heifPictureItems(const QByteArray &b)
{
    std::vector<int> items;
    for (qsizetype at = b.indexOf("infe"); at > 0; at = b.indexOf("infe", at + 4)) {
        const QByteArray type = b.mid(at + 12, 4);
        if (type == "hvc1" || type == "av01")
            items.push_back(qFromBigEndian<quint16>(b.constData() + at + 8));
    }
    return items;
}

// The HEIF file with item as its primary picture.
inline QByteArray withPrimary(QByteArray b, int item)
{
    const qsizetype pitm = b.indexOf("pitm");
    if (pitm < 4)
        return {};
    qToBigEndian(quint16(item), b.data() + pitm + 8);
    return b;
}

} // namespace vindrel::test
