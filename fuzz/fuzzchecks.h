#pragma once

// The properties the fuzz targets check on every input. They live in this
// header so that the test replaying fuzz/regressions/ checks exactly the same
// things as the fuzzers did when they found each input.

#include "base/error.h"
#include "pictures/bmpformat.h"
#include "pictures/fit.h"
#include "pictures/fittedloader.h"
#include "pictures/photoformat.h"
#include "pictures/pictureprobe.h"
#include "pipeline/logo.h"
#include "pipeline/pnglogo.h"
#include "settings/settingsfile.h"
#include "settings/spinnumber.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace vindrel::fuzz {

// A broken property; the message says which and with what values.
class Finding : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

inline void require(bool holds, const std::string &what)
{
    if (!holds)
        throw Finding(what);
}

inline std::string text(const QString &s)
{
    return s.toStdString();
}

// Qt's readers warn about every damaged file they meet (millions of lines in
// a fuzz run); the fuzz targets drop those messages.
inline void silenceQtMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// A private folder for the files the checks write, removed at exit.
inline const QString &scratchFolder()
{
    static const QString folder = [] {
        const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        QByteArray pattern = QByteArray(base) + "/vindrel-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        static QString made = QFile::decodeName(pattern);
        std::atexit([] { QDir(made).removeRecursively(); });
        return made;
    }();
    return folder;
}

inline QString writeScratch(const QString &name, const std::uint8_t *data, std::size_t size)
{
    const QString path = scratchFolder() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    return path;
}

// ---- PNG logo: decode, then stamp at several places and sizes

inline bool sameDrawing(const RgbImage &a, const RgbImage &b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// A target of w x h whose pixels differ from each other, so a blend that
// reads the wrong photo pixel shows.
inline RgbImage patterned(int w, int h)
{
    RgbImage image(w, h);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = std::uint8_t(i * 7 + 13);
    return image;
}

// Draws the logo into clipped, reversed, tiny and huge rectangles (and its own
// size): the target keeps its size, and the logo view has the logo's size.
inline void checkOddRectangles(const Logo &logo)
{
    struct Rect {
        int x, y, w, h;
    };
    const Rect rects[] = {
        {0, 0, logo.width(), logo.height()},
        {-5, -7, 50, 30},
        {10, 5, -20, -9},
        {3, 3, 1, 1},
        {0, 0, 200, 3},
        {36, 22, 2, 2},
        {-1000000, -1000000, 2000000, 2000000},
        {INT_MAX - 10, 0, 5, 5},
        {INT_MIN + 10, INT_MIN + 10, 40, 40},
        {0, 0, INT_MAX, INT_MAX},
        {20, 10, INT_MIN, -3},
    };
    for (const Rect &r : rects) {
        RgbImage target = patterned(37, 23);
        logo.drawInto(target, r.x, r.y, r.w, r.h);
        require(target.width == 37 && target.height == 23 && target.pixels.size() == 37 * 23 * 3,
                "drawing changed the target's size");
    }
    const QImage shown = logo.toImage();
    require(shown.width() == logo.width() && shown.height() == logo.height(), "the logo view has the wrong size");
}

inline std::uint8_t expectedChannel(const LogoPixels &logo, int x, int y, int c, std::uint8_t photo)
{
    const std::uint8_t *s = logo.at(x, y);
    switch (logo.blend) {
    case LogoBlend::Opaque: return s[c];
    case LogoBlend::Alpha: return blendAlpha(s[c], s[3], photo);
    case LogoBlend::Palette: return blendPalette(s[c], s[3], photo);
    }
    return 0;
}

inline void checkPngLogo(const std::uint8_t *data, std::size_t size)
{
    const QString path = writeScratch(QStringLiteral("logo.png"), data, size);
    PngLogo png;
    try {
        png = loadPngLogo(path);
    } catch (const Error &e) {
        require(!e.message().isEmpty(), "a refused PNG logo gives no reason");
        // Logo::load must refuse the same file.
        bool refused = false;
        try {
            Logo::load(path);
        } catch (const Error &) {
            refused = true;
        }
        require(refused, "Logo::load takes a PNG that the PNG decoder refuses");
        return;
    }
    const LogoPixels &pixels = png.pixels;
    require(pixels.width > 0 && pixels.height > 0 && pixels.width <= kMaxLogoSide && pixels.height <= kMaxLogoSide &&
                std::int64_t(pixels.width) * pixels.height <= kMaxLogoPixels,
            "a PNG logo beyond the size limits was accepted");
    require(pixels.rgba.size() == std::size_t(pixels.width) * std::size_t(pixels.height) * 4,
            "the logo's pixel buffer does not match its size");
    require((png.transparency == PngTransparency::None) == (pixels.blend == LogoBlend::Opaque),
            "the transparency rule and the blend disagree");

    const Logo logo = Logo::load(path);
    require(logo.kind() == LogoKind::Png && logo.width() == pixels.width && logo.height() == pixels.height,
            "Logo::load and the PNG decoder disagree about the picture");

    // At its own size, stretching is a one-to-one copy by the blend rule.
    const int w = std::min(pixels.width, 64), h = std::min(pixels.height, 64);
    RgbImage own = patterned(w, h);
    const RgbImage before = own;
    stretchLogo(pixels, own, 0, 0, pixels.width, pixels.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                require(own.at(x, y)[c] == expectedChannel(pixels, x, y, c, before.at(x, y)[c]),
                        "a one-to-one stamp differs from the blend rule at " + std::to_string(x) + "," +
                            std::to_string(y));
    RgbImage placed = patterned(w, h);
    placeLogo(pixels, placed, 0, 0);
    require(sameDrawing(own, placed), "placing and stretching at the logo's own size differ");
    RgbImage viaLogo = patterned(w, h);
    logo.drawInto(viaLogo, 0, 0, pixels.width, pixels.height);
    require(sameDrawing(own, viaLogo), "Logo::drawInto differs from the PNG stamp");

    checkOddRectangles(logo);
}

// ---- Logos of the other kinds: the first byte picks the kind

inline void checkLogoKinds(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return;
    static const char *const extensions[] = {"bmp", "jpg", "tif", "ico"};
    const char *extension = extensions[data[0] % 4];
    const QString path = writeScratch(QStringLiteral("logo.") + QLatin1String(extension), data + 1, size - 1);
    Logo logo;
    try {
        logo = Logo::load(path);
    } catch (const Error &e) {
        require(!e.message().isEmpty(), "a refused logo gives no reason");
        return;
    }
    require(logo.isPresent() && logo.width() > 0 && logo.height() > 0 && logo.width() <= kMaxLogoSide &&
                logo.height() <= kMaxLogoSide && std::int64_t(logo.width()) * logo.height() <= kMaxLogoPixels,
            "a logo beyond the size limits was accepted: " + std::to_string(logo.width()) + " x " +
                std::to_string(logo.height()));
    require(logo.kind() == logoKindOf(path), "the logo has another kind than its name gives");
    checkOddRectangles(logo);
}

// ---- Photo probe and fitted loader on arbitrary bytes

inline void checkPhotoProbe(const std::uint8_t *data, std::size_t size)
{
    const QString path = writeScratch(QStringLiteral("photo.jpg"), data, size);
    int width = -1, height = -1;
    require(getPicSize(path, width, height), "the probe refuses an existing .jpg file");
    const bool none = width == 0 && height == 0;
    const bool sized = width > 0 && height > 0 && width <= kMaxPhotoSide && height <= kMaxPhotoSide &&
                       std::int64_t(width) * height <= kMaxPhotoPixels;
    require(none || sized, "the probe gives " + std::to_string(width) + " x " + std::to_string(height));
    require(isListablePhoto(path) == (width >= kPhotoMinimum && height >= kPhotoMinimum),
            "listing and the probe disagree");

    constexpr int box = 48;
    try {
        const RgbImage image = loadPicFitted(path, box, box);
        require(sized, "a picture the probe cannot size was decoded");
        const Size fitted = fitToBox(width, height, box, box);
        require(image.width == fitted.width && image.height == fitted.height,
                "the loader gives " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                    " where the probe's " + std::to_string(width) + " x " + std::to_string(height) + " fits to " +
                    std::to_string(fitted.width) + " x " + std::to_string(fitted.height));
        require(image.pixels.size() == std::size_t(image.width) * std::size_t(image.height) * 3,
                "the loader's pixel buffer does not match its size");
    } catch (const Error &e) {
        require(e.message().contains(path), "the loader's error does not name the file: " + text(e.message()));
    }
}

// ---- Settings file: whatever is read is written and read back unchanged

inline bool sameSettings(const Settings &a, const Settings &b, std::string *why)
{
    const auto differs = [&](const char *name, const QString &x, const QString &y) {
        *why = std::string(name) + ": '" + text(x) + "' became '" + text(y) + "'";
        return false;
    };
    const auto differsNumber = [&](const char *name, long long x, long long y) {
        *why = std::string(name) + ": " + std::to_string(x) + " became " + std::to_string(y);
        return false;
    };
    if (a.lastPathDir != b.lastPathDir)
        return differs("LastPathDir", a.lastPathDir, b.lastPathDir);
    if (a.lastPathSave != b.lastPathSave)
        return differs("LastPathSave", a.lastPathSave, b.lastPathSave);
    if (a.widthHeight != b.widthHeight)
        return differsNumber("WidthHeight", a.widthHeight, b.widthHeight);
    if (a.logoFileName != b.logoFileName)
        return differs("FileName", a.logoFileName, b.logoFileName);
    if (a.position != b.position)
        return differsNumber("Position", a.position, b.position);
    if (a.zoom != b.zoom)
        return differsNumber("Zoom", a.zoom, b.zoom);
    if (a.marginX != b.marginX)
        return differsNumber("MarginX", a.marginX, b.marginX);
    if (a.marginY != b.marginY)
        return differsNumber("MarginY", a.marginY, b.marginY);
    if (a.selfPath != b.selfPath)
        return differsNumber("SelfPath", a.selfPath, b.selfPath);
    if (a.savePath != b.savePath)
        return differs("Path", a.savePath, b.savePath);
    return true;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A box to fit into: a square, a tall and a wide one, and one that only shrinks.
struct FitBox {
    int width, height;
    bool shrinkOnly;
};

inline std::string sizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// What the fitted loader must give for a photo the probe sizes as width x
// height (upright, its orientation applied) in the box.
inline Size expectedFit(int width, int height, const FitBox &box)
{
    if (box.shrinkOnly && width <= box.width && height <= box.height)
        return {width, height};
    return fitToBox(width, height, box.width, box.height);
}

// The fitted loader on arbitrary bytes, into several boxes: each load either
// fails with an error naming the file, or gives exactly the fit of the size
// the probe read (so the picture is turned as the probe says it stands), with
// a whole pixel buffer; the same load twice gives the same pixels; and so
// does a load that keeps a damaged picture.
inline void checkFittedLoad(const std::uint8_t *data, std::size_t size)
{
    const QString path = writeScratch(QStringLiteral("photo.jpg"), data, size);
    int width = -1, height = -1;
    require(getPicSize(path, width, height), "the probe refuses an existing .jpg file");
    const bool sized = width > 0 && height > 0;
    const FitBox boxes[] = {{40, 40, false}, {24, 72, false}, {72, 24, false}, {160, 160, true}};
    for (const FitBox &box : boxes) {
        const std::string where = "into " + sizeText(box.width, box.height) + (box.shrinkOnly ? " (shrink only)" : "");
        try {
            const RgbImage image = loadPicFitted(path, box.width, box.height, box.shrinkOnly);
            require(sized, "a picture the probe cannot size was decoded " + where);
            const Size fitted = expectedFit(width, height, box);
            require(image.width == fitted.width && image.height == fitted.height,
                    "the loader gives " + sizeText(image.width, image.height) + " " + where + " where the probe's " +
                        sizeText(width, height) + " fits to " + sizeText(fitted.width, fitted.height));
            require(image.pixels.size() == std::size_t(image.width) * std::size_t(image.height) * 3,
                    "the loader's pixel buffer does not match its size " + where);
            if (&box == &boxes[0])
                require(loadPicFitted(path, box.width, box.height).pixels == image.pixels,
                        "the same photo loads with other pixels the second time");
        } catch (const Error &e) {
            require(e.message().contains(path), "the loader's error does not name the file: " + text(e.message()));
        }
    }
    // Kept although damaged, a photo is still turned as the probe says it stands.
    try {
        QString damage;
        const RgbImage kept = loadPicFitted(path, boxes[0].width, boxes[0].height, false, &damage);
        require(sized, "a picture the probe cannot size was decoded, damage kept");
        const Size fitted = expectedFit(width, height, boxes[0]);
        require(kept.width == fitted.width && kept.height == fitted.height,
                "kept although damaged, the loader gives " + sizeText(kept.width, kept.height) + " where the probe's " +
                    sizeText(width, height) + " fits to " + sizeText(fitted.width, fitted.height));
    } catch (const Error &e) {
        require(e.message().contains(path), "the loader's error does not name the file: " + text(e.message()));
    }
}

// What a text value reads back as: a line break cannot be stored (the value
// is stored empty), and at most 2047 characters are kept, never half a pair.
inline QString storedTextOf(const QString &value)
{
    if (value.contains(u'\n') || value.contains(u'\r'))
        return {};
    if (value.size() <= 2047)
        return value;
    return value.left(value[2046].isHighSurrogate() ? 2046 : 2047);
}

inline void checkSettings(const std::uint8_t *data, std::size_t size)
{
    const QString path = writeScratch(QStringLiteral("Config.ini"), data, size);
    QString unreadable;
    const Settings first = loadSettings(path, &unreadable);
    std::string why;
    try {
        saveSettings(path, first);
    } catch (const Error &e) {
        // A file that cannot be read without loss is left alone on purpose, and
        // so is one that the save would grow past the largest size read.
        if (!unreadable.isEmpty() || e.reason() == ErrorReason::TooLarge)
            return;
        throw Finding("settings read from a file cannot be saved over it: " + text(e.message()));
    }
    const Settings second = loadSettings(path);
    const bool kept = sameSettings(first, second, &why);
    require(kept, "a saved setting reads back changed: " + why);
    // The first saves may still tidy the layout (blank lines around
    // comments), but saving the same settings soon leaves the file as it is:
    // it never grows from one start of the program to the next.
    QByteArray previous = fileBytes(path);
    bool settled = false;
    for (int save = 0; save < 4 && !settled; ++save) {
        saveSettings(path, loadSettings(path));
        const QByteArray now = fileBytes(path);
        settled = now == previous;
        previous = now;
    }
    require(settled, "saving the same settings again keeps changing the file");

    // The input's bytes as setting values: anything the program may hold is
    // written so that it reads back as it was (but for the documented limits).
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = bytes.size() / 2;
    QString freeText = QString::fromUtf8(bytes.left(cut));
    freeText.remove(QChar(u'\0')); // no path or name can hold one
    QString otherText = QString::fromUtf8(bytes.mid(cut));
    otherText.remove(QChar(u'\0'));
    const auto numberAt = [&](qsizetype at) {
        std::uint32_t value = 0;
        for (qsizetype i = 0; i < 4; ++i)
            value = value << 8 | std::uint8_t(at + i < bytes.size() ? bytes[at + i] : 0);
        return std::int32_t(value);
    };
    Settings chosen;
    chosen.lastPathDir = freeText;
    chosen.lastPathSave = otherText;
    chosen.widthHeight = numberAt(0);
    chosen.logoFileName = otherText + freeText;
    chosen.position = numberAt(4);
    chosen.zoom = numberAt(8);
    chosen.marginX = numberAt(12);
    chosen.marginY = numberAt(16);
    chosen.selfPath = bytes.size() % 2 == 0;
    chosen.savePath = freeText.trimmed();
    saveSettings(path, chosen);
    Settings expected = chosen;
    for (QString Settings::*member :
         {&Settings::lastPathDir, &Settings::lastPathSave, &Settings::logoFileName, &Settings::savePath})
        expected.*member = storedTextOf(chosen.*member);
    const bool readBack = sameSettings(expected, loadSettings(path), &why);
    require(readBack, "a chosen setting reads back changed: " + why);
}

// ---- Spin-field numbers against a plain restatement of the syntax

inline std::optional<int> spinNumberOracle(const std::u16string &s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == u' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    std::u16string rest = s.substr(i);
    const auto hexValue = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    std::size_t prefix = 0;
    if (rest.rfind(u"0x", 0) == 0 || rest.rfind(u"0X", 0) == 0)
        prefix = 2;
    else if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X'))
        prefix = 1;
    if (prefix > 0) {
        std::u16string digits = rest.substr(prefix);
        if (digits.empty())
            return std::nullopt;
        for (char16_t c : digits)
            if (hexValue(c) < 0)
                return std::nullopt;
        digits.erase(0, std::min(digits.find_first_not_of(u'0'), digits.size()));
        if (digits.size() > 8)
            return std::nullopt;
        std::uint32_t bits = 0;
        for (char16_t c : digits)
            bits = bits * 16 + std::uint32_t(hexValue(c));
        return std::int32_t(negative ? ~bits + 1 : bits);
    }
    if (rest.empty())
        return std::nullopt;
    for (char16_t c : rest)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    rest.erase(0, std::min(rest.find_first_not_of(u'0'), rest.size()));
    if (rest.size() > 10)
        return std::nullopt;
    long long magnitude = 0;
    for (char16_t c : rest)
        magnitude = magnitude * 10 + (c - u'0');
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

inline void checkSpinText(const QString &input)
{
    const std::optional<int> parsed = parseSpinNumber(input);
    const std::optional<int> expected = spinNumberOracle(input.toStdU16String());
    const auto show = [](const std::optional<int> &v) { return v ? std::to_string(*v) : std::string("nothing"); };
    require(parsed == expected, "'" + text(input) + "' parses to " + show(parsed) + ", expected " + show(expected));
    if (parsed)
        require(parseSpinNumber(QString::number(*parsed)) == parsed, "a number's own text does not read back");
}

inline void checkSpinNumber(const std::uint8_t *data, std::size_t size)
{
    const char *chars = reinterpret_cast<const char *>(data);
    checkSpinText(QString::fromLatin1(chars, qsizetype(size)));
    checkSpinText(QString::fromUtf8(chars, qsizetype(size)));
    // The bytes as UTF-16 code units too, copied out since they may sit at an odd address.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    checkSpinText(QString::fromStdU16String(units));
}

} // namespace vindrel::fuzz
