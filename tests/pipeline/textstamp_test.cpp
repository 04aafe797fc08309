/*
 * Draws lines of text onto plain pictures and checks the pixels, and checks the smaller steps a
 * stamp depends on. A line has its year filled in, its colour and font read, and its size taken
 * from the picture's long side. renderTextLine then gives two separate images, glyphs and shadow,
 * which stampText blends into the picture at the place that placeText works out. The stamping
 * tests start from a picture of one value, so whatever differs afterwards was drawn. Failures are
 * expected as Error with a reason, not as a changed picture.
 */
#include "pipeline/textstamp.h"

#include "base/error.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace vindrel;
using namespace vindrel::test;

namespace {

TextStampSettings textOf(const QString &line)
{
    TextStampSettings text;
    text.line = line;
    return text;
}

// The box of the pixels that differ from the picture's first one; nullopt when none does.
std::optional<StampPlace> changedBox(const RgbImage &picture)
{
    // The box starts inside out, so the first differing pixel sets all four edges. If none
    // differs, right stays -1, which is what the test after the loop looks for. The reference is
    // pixel (0, 0), so the result means "what was drawn" only while that pixel is still
    // background.
    int left = picture.width, top = picture.height, right = -1, bottom = -1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (!std::equal(picture.at(x, y), picture.at(x, y) + 3, picture.at(0, 0))) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (right < 0)
        return std::nullopt;
    // The edges are inclusive, hence the + 1: columns 16 to 18 are 18 - 16 + 1 = 3 wide.
    return StampPlace{left, top, right - left + 1, bottom - top + 1};
}

// Sets an environment variable for the life of the object and puts the earlier state back when it
// goes, also when an ASSERT leaves the test early. The environment belongs to the whole process,
// so other tests would see a value left behind. The name is kept as a pointer and must outlive the
// object; a string literal does.
class EnvironmentValue {
public:
    EnvironmentValue(const char *name, const QByteArray &value) : mName(name), mOld(qgetenv(name))
    {
        // Must be asked before the next line changes the variable. The destructor needs it to
        // choose between restoring the old value and removing the variable again.
        mHad = qEnvironmentVariableIsSet(name);
        // A null value removes the variable, which is how a test asks for "unset".
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~EnvironmentValue() { mHad ? qputenv(mName, mOld) : qunsetenv(mName); }

private:
    const char *mName;
    QByteArray mOld;
    bool mHad = false;
};

} // namespace

TEST(TextLine, ExpandsTheYearAndKeepsEverythingElse)
{
    // The token is matched exactly and at every occurrence: "{year}–{year}" has both replaced,
    // while "{Year}" and the unclosed "{year" stay as typed.
    EXPECT_EQ(expandTextLine(QStringLiteral("© {year} Фото"), 2031), QStringLiteral("© 2031 Фото"));
    EXPECT_EQ(expandTextLine(QStringLiteral("{year}–{year}"), 1999), QStringLiteral("1999–1999"));
    EXPECT_EQ(expandTextLine(QStringLiteral("{Year} {year"), 2031), QStringLiteral("{Year} {year"));
    EXPECT_EQ(expandTextLine(QString(), 2031), QString());
}

TEST(TextLine, TheYearOfARunComesFromTheClockOrSourceDateEpoch)
{
    const int now = QDate::currentDate().year();
    // The epoch counts seconds in UTC, so 1735689599 is still 2024 and one second more is 2025,
    // whatever the local time zone. A null epoch means unset. Text that is no number and a
    // negative number both fall back to the clock's year, without an error.
    const struct {
        QByteArray epoch;
        int year;
    } cases[] = {
        {QByteArray(), now},  {"0", 1970},   {"1735689599", 2024}, // the last second of 2024, UTC
        {"1735689600", 2025}, {"soon", now}, {"-5", now},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.epoch.isNull() ? "unset" : c.epoch.toStdString());
        // Lives for one pass of the loop, so each case starts from the environment the test was
        // run in.
        const EnvironmentValue epoch("SOURCE_DATE_EPOCH", c.epoch);
        EXPECT_EQ(yearOfRun(), c.year);
    }
}

TEST(TextLine, ColoursAreHashAndSixHexDigits)
{
    // An empty optional means refused. It has to stay distinct from black, "#000000", which is a
    // colour with the value 0. Five digits, seven digits and a trailing space are all refused, not
    // trimmed or padded.
    const struct {
        const char *text;
        std::optional<unsigned> colour;
    } cases[] = {
        {"#FFFFFF", 0xFFFFFF}, {"#ff8000", 0xFF8000}, {"#000000", 0},   {"#12aB9f", 0x12AB9F},
        {"FFFFFF", {}},        {"#FFFFF", {}},        {"#FFFFFFF", {}}, {"#GGGGGG", {}},
        {"#12345 ", {}},       {"white", {}},         {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseColour(QString::fromUtf8(c.text)), c.colour);
    }
    EXPECT_EQ(parseColour(QStringLiteral("#١٢٣٤٥٦")), std::nullopt); // digits, but not ASCII ones
    // Written back in upper case and padded to six digits: 0x00000A gives "#00000A", which
    // parseColour can read again.
    EXPECT_EQ(colourText(0xFF8000), QStringLiteral("#FF8000"));
    EXPECT_EQ(colourText(0x00000A), QStringLiteral("#00000A"));
}

TEST(TextLine, TheDefaultFontIsInstalledAndCoversCyrillic)
{
    EXPECT_TRUE(isFontInstalled(kDefaultTextFont));
    // Family names match ignoring case.
    EXPECT_TRUE(isFontInstalled(QStringLiteral("dejavu sans")));
    EXPECT_FALSE(isFontInstalled(QStringLiteral("No Such Font Family")));
    EXPECT_FALSE(isFontInstalled(QString()));
    // An empty answer means the font has a glyph for every character asked about. In the next
    // check the missing character occurs twice in the line but is reported once.
    EXPECT_EQ(charactersWithoutGlyph(kDefaultTextFont, QStringLiteral("© 2031 Фото Ёжик — Ωmega")), QString());
    // A font without Cyrillic says which letters it lacks (Pango then takes them from another font).
    EXPECT_EQ(charactersWithoutGlyph(kDefaultTextFont, QStringLiteral("a 中 b 中")), QStringLiteral("中"));
    // A font that is not installed covers nothing, so the whole text comes back.
    EXPECT_EQ(charactersWithoutGlyph(QStringLiteral("No Such Font Family"), QStringLiteral("ab")),
              QStringLiteral("ab"));
}

TEST(TextLine, AMissingFontIsRefusedNotReplaced)
{
    TextStampSettings text = textOf(QStringLiteral("© 2031"));
    text.font = QStringLiteral("No Such Font Family");
    RgbImage picture(400, 200, 128);
    // A full copy, so that the last check can show the refusal came before any pixel was touched.
    const RgbImage before = picture;
    try {
        stampText(picture, text);
        // FAIL returns from the test, so the comparison after the handler runs only when the
        // expected error was thrown.
        FAIL() << "drawn in another font";
    } catch (const Error &e) {
        EXPECT_EQ(e.reason(), ErrorReason::Missing);
        EXPECT_EQ(e.detail(), QStringLiteral("no font 'No Such Font Family' is installed"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("No Such Font Family")));
    }
    EXPECT_EQ(picture.pixels, before.pixels);
}

TEST(TextLine, SizeIsAShareOfTheLongSide)
{
    // The size is a percentage of the longer side, whichever way the picture is turned: 3% of 1600
    // is 48.
    EXPECT_EQ(textPixelSize(3, 1600, 1067), 48);
    EXPECT_EQ(textPixelSize(3, 1067, 1600), 48);
    EXPECT_EQ(textPixelSize(1, 150, 64), 2); // 1.5: to the even 2
    EXPECT_EQ(textPixelSize(1, 64, 64), 1);  // 0.64, raised to 1
    // The glyphs' box grows with the size, the same on portrait and landscape pictures.
    const TextPicture small = renderTextLine(textOf(QStringLiteral("© 2031 Фото")), 20);
    const TextPicture large = renderTextLine(textOf(QStringLiteral("© 2031 Фото")), 40);
    // Guards the ratios below, which would hold for empty boxes too.
    EXPECT_GT(small.glyphs.width, 60);
    // Twice the size, twice the box, but for the hinting of each size.
    EXPECT_NEAR(large.glyphs.width, 2 * small.glyphs.width, small.glyphs.width / 10);
    // Height gets a wider tolerance than width, a third against a tenth: it spans far fewer
    // pixels, so rounding by a pixel weighs more.
    EXPECT_NEAR(large.glyphs.height, 2 * small.glyphs.height, small.glyphs.height / 3);
    RgbImage landscape(1600, 1067, 90), portrait(1067, 1600, 90);
    TextStampSettings text = textOf(QStringLiteral("© 2031 Фото"));
    text.place = kTopLeft;
    stampText(landscape, text);
    stampText(portrait, text);
    // Both optionals must hold a box before they are dereferenced below.
    ASSERT_TRUE(changedBox(landscape) && changedBox(portrait));
    EXPECT_EQ(changedBox(landscape)->width, changedBox(portrait)->width);
    EXPECT_EQ(changedBox(landscape)->height, changedBox(portrait)->height);
}

TEST(TextLine, StampsItsColourOverASoftShadowAtItsPlace)
{
    for (const int place : {kTopLeft, kBottomRight, kCentre, kLeft}) {
        SCOPED_TRACE(place);
        TextStampSettings text = textOf(QStringLiteral("© 2031 Ёжик"));
        text.place = place;
        text.colour = 0xFFC040;
        text.marginX = 16;
        text.marginY = 24;
        text.marginUnit = MarginUnit::Pixels;
        RgbImage picture(800, 500, 255);
        stampText(picture, text);

        // Renders the same line again at the size the 800-pixel long side gives, so that the glyph
        // mask can be laid over the stamped picture pixel by pixel.
        const TextPicture drawn = renderTextLine(text, textPixelSize(text.size, 800, 500));
        const auto box = placeText(800, 500, drawn.glyphs.width, drawn.glyphs.height, text);
        ASSERT_TRUE(box);
        // Where the glyphs are solid the picture is the text's colour exactly; the light
        // colour's shadow is dark, so the white picture is darker around the glyphs.
        int solid = 0, shaded = 0;
        // Byte 3 of a glyph pixel is its alpha. 255 must show the exact text colour; 0 lies
        // outside the letters, where only the shadow can have darkened the white. The blended
        // edges between are skipped.
        for (int y = 0; y < drawn.glyphs.height; ++y)
            for (int x = 0; x < drawn.glyphs.width; ++x) {
                const std::uint8_t *p = picture.at(box->x + x, box->y + y);
                if (drawn.glyphs.at(x, y)[3] == 255) {
                    ++solid;
                    ASSERT_EQ(p[0], 0xFF);
                    ASSERT_EQ(p[1], 0xC0);
                    ASSERT_EQ(p[2], 0x40);
                } else if (drawn.glyphs.at(x, y)[3] == 0 && p[2] < 200) {
                    ++shaded;
                }
            }
        // Without these minimum counts the loop would also pass if no pixel were solid or shaded.
        EXPECT_GT(solid, 100);
        EXPECT_GT(shaded, 100);
        // Nothing is drawn away from the box and its shadow.
        const auto changed = changedBox(picture);
        ASSERT_TRUE(changed);
        // shadowX and shadowY place the shadow image relative to the glyph box, so the limits are
        // the shadow's own edges.
        EXPECT_GE(changed->x, box->x + drawn.shadowX);
        EXPECT_GE(changed->y, box->y + drawn.shadowY);
        EXPECT_LE(changed->x + changed->width, box->x + drawn.shadowX + drawn.shadow.width);
        EXPECT_LE(changed->y + changed->height, box->y + drawn.shadowY + drawn.shadow.height);
        if (place == kTopLeft) {
            EXPECT_EQ(box->x, 16);
            EXPECT_EQ(box->y, 24);
        } else if (place == kBottomRight) {
            // Margins count inwards from the near edges: the box ends at 800 - 16 = 784 and 500 -
            // 24 = 476.
            EXPECT_EQ(box->x + box->width, 800 - 16);
            EXPECT_EQ(box->y + box->height, 500 - 24);
        }
    }
}

TEST(TextLine, ShadowIsDarkUnderLightTextAndLightUnderDarkText)
{
    for (const unsigned colour : {0xFFFFFFu, 0x101010u}) {
        TextStampSettings text = textOf(QStringLiteral("Фото"));
        text.colour = colour;
        const TextPicture drawn = renderTextLine(text, 30);
        // White text expects black in the shadow, near-black text expects white. The glyph check
        // compares the red byte, 0x10 for 0x101010.
        const std::uint8_t expected = colour == 0xFFFFFF ? 0 : 255;
        EXPECT_EQ(drawn.shadow.at(0, 0)[0], expected);
        EXPECT_EQ(drawn.glyphs.at(0, 0)[0], std::uint8_t(colour >> 16));
    }
}

TEST(TextLine, OpacityScalesTextAndShadow)
{
    TextStampSettings text = textOf(QStringLiteral("Фото"));
    text.colour = 0xFFFFFF;
    text.size = 20;
    // On black the dark shadow of white text cannot raise any byte, so the brightest byte measures
    // the text's opacity alone. Size 20 of 300 gives 60-pixel letters, large enough for solid
    // pixels. Half of 255 is 127.5, hence the tolerance of 1.
    RgbImage full(300, 120, 0), half(300, 120, 0);
    stampText(full, text);
    text.opacity = 50;
    stampText(half, text);
    const auto brightest = [](const RgbImage &p) { return *std::max_element(p.pixels.begin(), p.pixels.end()); };
    EXPECT_EQ(brightest(full), 255);
    EXPECT_NEAR(brightest(half), 128, 1);
}

TEST(TextLine, NothingIsDrawnWithoutALineOrAPlace)
{
    // Spaces alone count as no line, and kStampPlaceCount, as a place out of range, draws nothing
    // instead of throwing.
    for (const TextStampSettings &text : {textOf(QString()), textOf(QStringLiteral("   ")), [] {
                                              TextStampSettings t = textOf(QStringLiteral("x"));
                                              t.place = kStampPlaceCount;
                                              return t;
                                          }()}) {
        RgbImage picture(100, 100, 77);
        stampText(picture, text);
        EXPECT_EQ(changedBox(picture), std::nullopt);
    }
}

TEST(TextLine, MarkupIsTakenAsText)
{
    // Pango reads markup; the line's own "<b>" and "&" are letters, not markup or errors.
    const TextPicture markup = renderTextLine(textOf(QStringLiteral("<b>A&B</b>")), 30);
    // Were the tags read as markup, the first line would be the same three letters in bold,
    // nowhere near twice as wide.
    const TextPicture plain = renderTextLine(textOf(QStringLiteral("A&B")), 30);
    EXPECT_GT(markup.glyphs.width, plain.glyphs.width * 2);
}

TEST(TextLine, ALineTooLargeToDrawIsRefused)
{
    // At 1600 pixels, 400 wide letters would need an image hundreds of thousands of pixels across.
    // The refusal depends on the drawn size, not on the number of letters, as the last check
    // shows.
    const TextStampSettings text = textOf(QString(400, u'W'));
    try {
        renderTextLine(text, 1600);
        FAIL() << "drawn";
    } catch (const Error &e) {
        EXPECT_EQ(e.reason(), ErrorReason::TooLarge);
    }
    // The same line small is drawn.
    EXPECT_GT(renderTextLine(text, 10).glyphs.width, 1000);
}

TEST(TextLine, DrawsTheSameBytesEveryTimeOnAnyThread)
{
    TextStampSettings text = textOf(QStringLiteral("© 2031 Фото Ёжик"));
    text.opacity = 70;
    // Each call has a picture of its own; the threads share only the settings, which none of them
    // changes.
    const auto draw = [&text] {
        RgbImage picture(640, 480, 100);
        stampText(picture, text);
        return picture.pixels;
    };
    const std::vector<std::uint8_t> first = draw();
    // Sized before the threads start and not resized after, so the reference each thread holds
    // stays valid. Each writes its own element, so no lock is needed.
    std::vector<std::vector<std::uint8_t>> results(8);
    std::vector<std::thread> threads;
    for (auto &result : results)
        threads.emplace_back([&result, &draw] { result = draw(); });
    // All threads must have ended before the results are read and before draw and text, held by
    // reference, go out of scope.
    for (std::thread &thread : threads)
        thread.join();
    for (const auto &result : results)
        EXPECT_EQ(result, first);
}
