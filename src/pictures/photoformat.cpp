/*
 * Keeps what is known of each photo format in one table and answers format questions by walking
 * its rows. File bytes go through each row's matcher to become a PhotoFormat, which
 * photoFormatInfo turns back into its row. Extension checks, scan masks, the dialog filter and the
 * name lists are derived from the same rows, so their order follows the table. The rest works on
 * header figures: loaderFacts fills in decode facts, decoderBytes estimates peak memory from them,
 * and photoSizeRefusal applies the size limits.
 */
#include "pictures/photoformat.h"

#include "base/inputfile.h"
#include "pictures/formatheaders.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <vips/vips.h>

namespace vindrel {

namespace {

// Fills the refusal column for formats with no container check, so the pointer can be called
// without a null test; an empty string means not refused.
QString noRefusal(const InputFile &)
{
    return {};
}

} // namespace

const std::vector<PhotoFormatInfo> &photoFormats()
{
    // Built once, on the first call, and never changed, so references to its rows stay valid. Row
    // order matters: the first matching row names a file, and the first row of a shared dialog
    // entry gives its label.
    static const std::vector<PhotoFormatInfo> table = {
        {.format = PhotoFormat::Bmp,
         .name = "BMP",
         .extensions = {{"bmp", true, true}},
         .dialogEntry = 2,
         .dialogLabel = "*.bmp",
         .matches = isBmpStart,
         .refusal = noRefusal,
         .facts = bmpFacts,
         .reader = PhotoReader::Bmp},
        {.format = PhotoFormat::Jpeg,
         .name = "JPEG",
         .extensions = {{"jpg", true, true}, {"jpe", true, true}, {"jpeg", true, true}},
         .dialogEntry = 1,
         .dialogLabel = "*.jpg",
         .matches = isJpegStart,
         .refusal = noRefusal,
         .facts = jpegFacts,
         .reader = PhotoReader::Jpeg,
         .vipsOperation = "jpegload_source",
         .vipsLoaderClass = "VipsForeignLoadJpeg"},
        {.format = PhotoFormat::Png,
         .name = "PNG",
         .extensions = {{"png", true, false}},
         .matches = isPngStart,
         .refusal = pngRefusal,
         .facts = pngFacts,
         .reader = PhotoReader::Vips,
         .vipsOperation = "pngload_source",
         .vipsLoaderClass = "VipsForeignLoadPng"},
        {.format = PhotoFormat::Tiff,
         .name = "TIFF",
         .extensions = {{"tif", false, false}, {"tiff", false, false}},
         .matches = isTiffStart,
         .refusal = noRefusal,
         .facts = tiffFacts,
         .reader = PhotoReader::Vips,
         .vipsOperation = "tiffload_source",
         .vipsLoaderClass = "VipsForeignLoadTiff"},
        {.format = PhotoFormat::Heif,
         .name = "HEIF (HEIC, AVIF)",
         .extensions = {{"heic", true, true}, {"heif", true, true}, {"avif", true, true}},
         .dialogEntry = 3,
         .dialogLabel = "HEIC, AVIF, WebP",
         .matches = isHeifStart,
         .refusal = heifRefusal,
         .facts = heifFacts,
         .reader = PhotoReader::Vips,
         .vipsOperation = "heifload_source",
         .vipsLoaderClass = "VipsForeignLoadHeif",
         .decoderTurns = true},
        {.format = PhotoFormat::Webp,
         .name = "WebP",
         .extensions = {{"webp", true, true}},
         .dialogEntry = 3,
         .dialogLabel = "HEIC, AVIF, WebP",
         .matches = isWebpStart,
         .refusal = webpRefusal,
         .facts = webpFacts,
         .reader = PhotoReader::Vips,
         .vipsOperation = "webpload_source",
         .vipsLoaderClass = "VipsForeignLoadWebp"},
    };
    return table;
}

const PhotoFormatInfo &photoFormatInfo(PhotoFormat format)
{
    const auto &table = photoFormats();
    // No row carries Unknown, so passing it would dereference end(); check the sniffed format
    // first.
    return *std::find_if(table.begin(), table.end(),
                         [format](const PhotoFormatInfo &row) { return row.format == format; });
}

PhotoFormat photoFormatOfBytes(const unsigned char *bytes, std::int64_t n)
{
    for (const PhotoFormatInfo &row : photoFormats())
        if (row.matches(bytes, n))
            return row.format;
    return PhotoFormat::Unknown;
}

PhotoFormat sniffPhotoFormat(const InputFile &file)
{
    // Enough for an ftyp box with a few compatible brands.
    std::array<unsigned char, 64> magic{};
    // The count from readAt goes along with the buffer, so a matcher can tell bytes really read
    // from the zeros that pad a short file.
    return photoFormatOfBytes(magic.data(), file.readAt(0, magic.data(), std::int64_t(magic.size())));
}

PhotoFormat sniffPhotoFormat(const QString &path, QString *why)
{
    const InputFile file(path);
    // Set before the open check, so a successful open also overwrites whatever text the caller's
    // string held.
    if (why)
        *why = file.error();
    if (!file.isOpen())
        return PhotoFormat::Unknown;
    return sniffPhotoFormat(file);
}

bool isPhotoExtension(const QString &ext)
{
    // Only the argument needs lowering, since the table's names are lower case already. A leading
    // dot is not stripped: "JPG" is accepted, ".jpg" is not.
    const QString lower = ext.toLower();
    for (const PhotoFormatInfo &row : photoFormats())
        for (const PhotoExtension &known : row.extensions)
            if (lower == QLatin1String(known.name))
                return true;
    return false;
}

namespace {

// The extensions a list takes, in table order.
QStringList extensionsWhere(bool PhotoExtension::*list)
{
    QStringList names;
    for (const PhotoFormatInfo &row : photoFormats())
        for (const PhotoExtension &extension : row.extensions)
            if (extension.*list)
                names << QString::fromLatin1(extension.name);
    return names;
}

// The scanned extensions with their dots.
const QStringList &scanMasks()
{
    // Computed once and kept, as a folder scan may test many names against it.
    static const QStringList masks = [] {
        QStringList dotted;
        for (const QString &extension : extensionsWhere(&PhotoExtension::scanned))
            dotted << u'.' + extension;
        return dotted;
    }();
    return masks;
}

} // namespace

bool matchesScanMasks(const QString &name)
{
    const QStringList &masks = scanMasks();
    // The dot is part of the mask, so "a.JPG" matches while "ajpg" does not.
    return std::any_of(masks.begin(), masks.end(),
                       [&](const QString &mask) { return name.endsWith(mask, Qt::CaseInsensitive); });
}

QString scanMasksText()
{
    return scanMasks().join(u' ');
}

QString photoDialogFilter()
{
    // Turns {"jpg", "jpe"} into "*.jpg;*.jpe".
    const auto patterns = [](const QStringList &extensions) {
        QStringList masks;
        for (const QString &extension : extensions)
            masks << QStringLiteral("*.") + extension;
        return masks.join(u';');
    };
    // "All" in table order, then the entries in their numbered order.
    QString filter = QStringLiteral("All|") + patterns(extensionsWhere(&PhotoExtension::offered));
    // Entry numbers must run from 1 without gaps, because the first number with no offered
    // extension ends the filter. Here 1 is JPEG, 2 is BMP, 3 joins HEIF and WebP, and 4 returns.
    // PNG and TIFF keep entry 0, which the loop never reaches.
    for (int entry = 1;; ++entry) {
        QStringList extensions;
        QString label;
        for (const PhotoFormatInfo &row : photoFormats()) {
            if (row.dialogEntry != entry)
                continue;
            if (label.isEmpty())
                label = QString::fromUtf8(row.dialogLabel);
            for (const PhotoExtension &extension : row.extensions)
                if (extension.offered)
                    extensions << QString::fromLatin1(extension.name);
        }
        if (extensions.isEmpty())
            return filter;
        filter += u'|' + label + u'|' + patterns(extensions);
    }
}

QString photoFormatNames(const QString &conjunction)
{
    QStringList names;
    for (const PhotoFormatInfo &row : photoFormats())
        names << QString::fromUtf8(row.name);
    // Taken off the list so that the commas join only the names before it; the conjunction follows
    // without a comma.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + u' ' + conjunction + u' ' + last;
}

QString notAPhotoText()
{
    return QStringLiteral("файл не является изображением ") + photoFormatNames(QStringLiteral("или"));
}

std::int64_t DecodeFacts::decoderBytes() const
{
    // Rows of the widest buffers a strip-wise decoder and the reduce after it
    // hold at once, with room to spare.
    constexpr std::int64_t kStripRows = 64;
    const std::int64_t pixels = width * height;
    const std::int64_t pixelBytes = std::int64_t(components) * sampleBytes;
    // For 4000 x 3000 pixels with three 8-bit samples, JpegWhole gives 72 million bytes, PngWhole
    // 42 million, Bmp 120 million, Heif 96 million and Webp 102 million plus the file.
    switch (kind) {
    case Kind::Unknown: return 0;
    case Kind::JpegWhole: return pixels * components * 2;
    // The whole decoded picture and libpng's working rows: measured 0.2 to
    // 0.4 bytes a pixel beyond the picture.
    case Kind::PngWhole: return pixels * pixelBytes + pixels / 2;
    // Qt's 32-bit decode, its 24-bit copy and libvips' copy of that.
    case Kind::Bmp: return pixels * 10;
    case Kind::Tiff: return 0;
    // libheif's decoded planes and the interleaved picture libvips reads
    // from: measured 6.2 (RGB) to 8.8 (RGBA) bytes a pixel at 8 bits, 12.8
    // and 16.8 at 10 bits.
    case Kind::Heif: return pixels * sampleBytes * (2 * components + 2);
    // The whole file, and the canvas libwebp decodes into (RGBA, whatever
    // the file holds) with libvips' copy of it: measured 8.2 to 8.3 bytes a
    // pixel beside the file, lossy or lossless, with alpha or without.
    case Kind::Webp: return fileBytes + pixels * 17 / 2;
    // These two share the strip estimate below the switch; a new Kind without its own case would
    // end up there too.
    case Kind::JpegSequential:
    case Kind::PngRows: break;
    }
    // Height plays no part: 4000 pixels of three 8-bit samples give 4000 * 3 * 64 = 768,000 bytes,
    // however tall the picture.
    return width * pixelBytes * kStripRows;
}

DecodeFacts loaderFacts(VipsImage *header, DecodeFacts::Kind kind)
{
    // Default facts have Kind::Unknown, for which decoderBytes() returns 0.
    if (!header)
        return {};
    // fileBytes stays 0, as the image header does not supply it; a caller using Kind::Webp has to
    // add it for the estimate to count the file.
    DecodeFacts facts;
    facts.kind = kind;
    facts.width = header->Xsize;
    facts.height = header->Ysize;
    facts.components = header->Bands;
    // Size of one band's sample, not of a whole pixel: 1 for 8-bit data, 2 for 16-bit.
    facts.sampleBytes = int(vips_format_sizeof(header->BandFmt));
    return facts;
}

QString photoSizeRefusal(std::int64_t width, std::int64_t height)
{
    // The sides are tested first, so the product is formed only from sides of at most 65535 and
    // fits easily in 64 bits. The limits themselves are allowed: 20000 x 10000 passes, 20001 x
    // 10000 is refused.
    if (width > kMaxPhotoSide || height > kMaxPhotoSide || width * height > kMaxPhotoPixels)
        return QStringLiteral("изображение слишком велико (%1 × %2)").arg(width).arg(height);
    return {};
}

} // namespace vindrel
