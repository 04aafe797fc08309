/*
 * Renders a line of text into two alpha pictures, the glyphs and a blurred shadow of contrasting
 * colour, and draws them on a photo. stampText drives this: it turns the percentage size into
 * pixels, has renderTextLine lay the text out through libvips and copy the masks into LogoPixels,
 * places the glyph box by the rules shared with logos, then draws the shadow and the glyphs over
 * it. Font questions go to fontconfig directly, and drawing starts only once the family is known
 * to be installed. Failures to draw are thrown as Error. The small helpers for the year and for
 * colours keep no state.
 */
#include "pipeline/textstamp.h"

#include "base/error.h"
#include "pictures/vipschain.h"
#include "pictures/vipsinit.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <memory>
#include <vips/vips.h>

namespace vindrel {

namespace {

// The largest line drawn, in pixels, like the largest logo: a line much
// wider than any photo at a large size would otherwise take gigabytes.
constexpr std::int64_t kMaxTextPixels = 16 * 1000 * 1000;

// The pixel size at which a long line is measured before it is drawn.
constexpr int kMeasureSize = 32;

// Deleter for memory that GLib allocated: both the escaped markup and the buffer libvips writes
// must go back through g_free, not delete.
struct GFreer {
    void operator()(void *memory) const { g_free(memory); }
};

[[noreturn]] void failToDraw(const QString &why, ErrorReason reason = ErrorReason::Unknown)
{
    throw Error(QStringLiteral("Не удалось нанести текст: %1").arg(why), reason, why);
}

// A one-band mask as libvips made it, copied out.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;
};

// libvips computes pixels on demand, so an error in an earlier step may surface only when the
// image is written out here.
Mask maskOf(VipsImage *image)
{
    std::size_t size = 0;
    const std::unique_ptr<void, GFreer> memory(vips_image_write_to_memory(image, &size));
    if (!memory)
        failToDraw(takeVipsError());
    Mask mask{image->Xsize, image->Ysize, {}};
    // The size test also demands one byte a pixel: a wider sample format would give more bytes
    // than width * height, and pixelsOf indexes values as y * width + x.
    if (image->Bands != 1 || size != std::size_t(mask.width) * std::size_t(mask.height))
        failToDraw(QStringLiteral("unexpected text mask"));
    const auto *bytes = static_cast<const std::uint8_t *>(memory.get());
    mask.values.assign(bytes, bytes + size);
    return mask;
}

// Pango reads the text as markup: the line's own "<" and "&" are escaped.
// The family list ends with a comma, so that a family name ending in a
// style word ("... Bold") is taken as the family's name.
VipsImage *layOut(VipsImageChain &chain, const TextStampSettings &settings, int pixelSize)
{
    const std::unique_ptr<gchar, GFreer> markup(g_markup_escape_text(settings.line.toUtf8().constData(), -1));
    // arg applies to the suffix alone, so a "%1" inside a family name stays untouched. "Some Bold"
    // at 40 becomes "Some Bold, 40px"; px is an absolute size, not points.
    const QByteArray font = (settings.font + QStringLiteral(", %1px").arg(pixelSize)).toUtf8();
    VipsImage *out = nullptr;
    const int status = vips_text(&out, markup.get(), "font", font.constData(), "dpi", 72, nullptr);
    VipsImage *image = chain.keep(status, out);
    if (!image)
        failToDraw(takeVipsError());
    return image;
}

// A line that could be larger than any text may be is measured small first.
void refuseOversizedLine(const TextStampSettings &settings, int pixelSize)
{
    // No glyph is more than two sizes wide or high.
    const std::int64_t bound = std::int64_t(settings.line.size()) * 4 * pixelSize * std::int64_t(pixelSize);
    // Two sizes wide by two high gives the factor 4. At 400 px, 25 UTF-16 units come to exactly 16
    // million and pass unmeasured; 26 go on to the trial layout.
    if (bound <= kMaxTextPixels)
        return;
    VipsImageChain chain;
    const VipsImage *small = layOut(chain, settings, kMeasureSize);
    const double scale = double(pixelSize) / kMeasureSize;
    // The added pixel allows for what rounding to whole pixels hid at the small size. A trial of
    // 2000 x 40 scaled to 320 px counts 20010 * 410, about 8.2 million, and passes; at 640 px it
    // counts 40020 * 820, about 33 million, and is refused.
    const double pixels = (small->Xsize + 1) * scale * (small->Ysize + 1) * scale;
    if (pixels > double(kMaxTextPixels))
        failToDraw(
            QStringLiteral("the line would take about %1 million pixels, more than the %2 million a text may take")
                .arg(qRound64(pixels / 1e6))
                .arg(kMaxTextPixels / 1000000),
            ErrorReason::TooLarge);
}

// The shadow is dark under light text and light under dark text.
unsigned shadowColourFor(unsigned colour)
{
    const int r = int(colour >> 16) & 255, g = int(colour >> 8) & 255, b = int(colour) & 255;
    // The weights add up to 1000, so the threshold is a brightness of 128 of 255. Pure red gives
    // 76245 and a white shadow, pure green 149685 and a black one.
    return 299 * r + 587 * g + 114 * b >= 128 * 1000 ? 0x000000u : 0xFFFFFFu;
}

// Every pixel gets the same colour and the mask goes into alpha alone, so soft edges come from
// blending with the photo. strength is a percentage applied to the mask.
LogoPixels pixelsOf(const Mask &mask, unsigned colour, int strength)
{
    LogoPixels pixels(mask.width, mask.height, LogoBlend::Alpha);
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            std::uint8_t *p = pixels.at(x, y);
            p[0] = std::uint8_t(colour >> 16);
            p[1] = std::uint8_t(colour >> 8);
            p[2] = std::uint8_t(colour);
            const int value = mask.values[std::size_t(y) * std::size_t(mask.width) + std::size_t(x)];
            // At strength 160 a value of 100 becomes 160, and 160 would become 256, which the cast
            // to a byte would wrap to 0 without the limit.
            p[3] = std::uint8_t(std::min(255, value * strength / 100));
        }
    }
    return pixels;
}

// The shadow: the glyphs blurred, a little below and to the right of them.
struct ShadowShape {
    double sigma;
    int offset;
    int pad;
};

// At 36 px sigma is 2, offset 2 and pad 7; the lower limits keep a visible shadow under tiny text.
// Three sigmas hold nearly all of a Gaussian's spread, so the padding leaves room for the fade.
ShadowShape shadowShape(int pixelSize)
{
    const double sigma = std::max(1.0, pixelSize / 18.0);
    const int offset = std::max(1, int(std::lround(pixelSize / 24.0)));
    return {sigma, offset, int(std::ceil(3 * sigma)) + 1};
}

Mask blurred(VipsImageChain &chain, VipsImage *glyphs, const ShadowShape &shape)
{
    VipsImage *out = nullptr;
    // The blur keeps its input's size, so without a black border the shadow would be cut off at
    // the glyph box.
    int status = vips_embed(glyphs, &out, shape.pad, shape.pad, glyphs->Xsize + 2 * shape.pad,
                            glyphs->Ysize + 2 * shape.pad, "extend", VIPS_EXTEND_BLACK, nullptr);
    VipsImage *padded = chain.keep(status, out);
    if (!padded)
        failToDraw(takeVipsError());
    // Integer precision keeps eight-bit samples, which maskOf insists on.
    status = vips_gaussblur(padded, &out, shape.sigma, "precision", VIPS_PRECISION_INTEGER, nullptr);
    VipsImage *blur = chain.keep(status, out);
    if (!blur)
        failToDraw(takeVipsError());
    return maskOf(blur);
}

} // namespace

// FcFontList returns only fonts that match the family, whereas FcFontMatch would offer a
// substitute and make any name look installed.
bool isFontInstalled(const QString &family)
{
    if (family.isEmpty())
        return false;
    FcPattern *pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

QStringList installedFontFamilies()
{
    // An empty pattern matches every font; one family appears once per style, hence the removal of
    // duplicates below.
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    QStringList families;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8 *family = nullptr;
        // The string belongs to the font set, so it is copied before the set is destroyed.
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
            families << QString::fromUtf8(reinterpret_cast<const char *>(family));
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    families.sort(Qt::CaseInsensitive);
    families.removeDuplicates();
    return families;
}

// Without this check a missing family would be replaced by another font without an error.
void checkTextFont(const QString &family)
{
    if (!isFontInstalled(family))
        throw Error(QStringLiteral("Шрифт «%1» не установлен").arg(family), ErrorReason::Missing,
                    QStringLiteral("no font '%1' is installed").arg(family));
}

// Blanks are never reported for an installed family, and a missing character is listed once
// however often it occurs. For a family that is not installed the whole text comes back, blanks
// included.
QString charactersWithoutGlyph(const QString &family, const QString &text)
{
    if (!isFontInstalled(family))
        return text;
    FcPattern *pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    // FcFontMatch expects both substitutions to have been made on the pattern first.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *font = FcFontMatch(nullptr, pattern, &result);
    FcCharSet *glyphs = nullptr;
    // The character set belongs to font, which therefore has to outlive the loop.
    if (font)
        FcPatternGetCharSet(font, FC_CHARSET, 0, &glyphs);
    QString missing;
    // Whole code points, so that a character stored as a surrogate pair is looked up as one.
    for (const char32_t c : text.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        if (QChar::isSpace(c) || missing.contains(character))
            continue;
        if (!glyphs || !FcCharSetHasChar(glyphs, FcChar32(c)))
            missing += character;
    }
    if (font)
        FcPatternDestroy(font);
    FcPatternDestroy(pattern);
    return missing;
}

// Replaces every "{year}", in exactly this spelling. layOut draws settings.line as it stands, so
// the expansion has to come before drawing.
QString expandTextLine(const QString &line, int year)
{
    QString expanded = line;
    return expanded.replace(QStringLiteral("{year}"), QString::number(year));
}

int yearOfRun()
{
    // SOURCE_DATE_EPOCH, the convention for reproducible output, wins over the clock. It is read
    // in UTC so that the year does not depend on the machine's time zone; unset, malformed or
    // negative, it gives way to the local date.
    const QByteArray epoch = qgetenv("SOURCE_DATE_EPOCH");
    bool ok = false;
    const qint64 seconds = epoch.toLongLong(&ok);
    if (ok && seconds >= 0)
        return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).date().year();
    return QDate::currentDate().year();
}

std::optional<unsigned> parseColour(const QString &text)
{
    if (text.size() != 7 || text[0] != u'#')
        return std::nullopt;
    unsigned colour = 0;
    for (const QChar c : QStringView(text).mid(1)) {
        const char16_t u = c.unicode();
        const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                                   : -1;
        if (digit < 0)
            return std::nullopt;
        // Six digits fill exactly 24 bits: "#FF8000" gives 0xFF8000, red on top.
        colour = colour * 16 + unsigned(digit);
    }
    return colour;
}

QString colourText(unsigned colour)
{
    // Masked to 24 bits and padded with zeros, so parseColour reads the result back: 0x00FF7F
    // gives "#00FF7F".
    return QStringLiteral("#%1").arg(colour & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

// size is a percentage of the longest side: 3 on 4000 x 3000 gives 120, the same as on 3000 x
// 4000. 1 on a 40-pixel picture rounds to 0 and is raised to 1.
int textPixelSize(int size, int imgW, int imgH)
{
    return std::max(1, roundHalfEven(size * (static_cast<long double>(std::max(imgW, imgH)) / 100)));
}

TextPicture renderTextLine(const TextStampSettings &settings, int pixelSize)
{
    // The order matters: the font is checked before Pango can substitute one, libvips is
    // initialised before its first call, and the oversize test runs before the full-size layout.
    checkTextFont(settings.font);
    ensureVips();
    refuseOversizedLine(settings, pixelSize);
    VipsImageChain chain;
    VipsImage *glyphs = layOut(chain, settings, pixelSize);
    const ShadowShape shape = shadowShape(pixelSize);
    TextPicture picture;
    picture.glyphs = pixelsOf(maskOf(glyphs), settings.colour, 100);
    // The blur spreads the glyphs' ink thin: strengthened, it still frames each stroke.
    picture.shadow = pixelsOf(blurred(chain, glyphs, shape), shadowColourFor(settings.colour), 160);
    // The padding moves the shadow's corner up and left, the offset down and right. At 36 px that
    // is 2 - 7 = -5; the ink starts 7 pixels inside, so it lands 2 beyond the glyphs.
    picture.shadowX = shape.offset - shape.pad;
    picture.shadowY = shape.offset - shape.pad;
    return picture;
}

// The box is that of the glyphs alone, so margins are measured to the text and the shadow may
// reach into them.
std::optional<StampPlace> placeText(int imgW, int imgH, int boxW, int boxH, const TextStampSettings &settings)
{
    if (settings.line.isEmpty() || boxW <= 0 || boxH <= 0)
        return std::nullopt;
    return placeRect(imgW, imgH, boxW, boxH, settings.place,
                     marginPixels(settings.marginX, settings.marginUnit, imgW, imgH),
                     marginPixels(settings.marginY, settings.marginUnit, imgW, imgH));
}

// A blank line, an empty picture or an unknown place returns before the font is checked, so a
// missing font raises no error there.
void stampText(RgbImage &picture, const TextStampSettings &settings)
{
    // A line of blanks draws nothing (Pango inks none of it).
    if (settings.line.trimmed().isEmpty() || picture.isEmpty() || settings.place < 0 ||
        settings.place >= kStampPlaceCount)
        return;
    const TextPicture text = renderTextLine(settings, textPixelSize(settings.size, picture.width, picture.height));
    const auto place = placeText(picture.width, picture.height, text.glyphs.width, text.glyphs.height, settings);
    if (!place)
        return;
    // The shadow goes first so that the glyphs cover it. Near an edge its corner may be negative;
    // placeLogo clips that.
    placeLogo(text.shadow, picture, place->x + text.shadowX, place->y + text.shadowY, settings.opacity);
    placeLogo(text.glyphs, picture, place->x, place->y, settings.opacity);
}

} // namespace vindrel
