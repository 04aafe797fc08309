// The window and vindrel-batch read the same settings into the same ranges.
#include "cli/batchcli.h"
#include "settings/rules.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QRegularExpression>

namespace vindrel::test {
namespace {

// What vindrel-batch --help shows as an option's default.
QString helpDefault(const QString &help, const char *option)
{
    // The pattern stays within one line, so an option that shows no default cannot pick up that of
    // a later one. The text in brackets is captured, and the fallback text makes a failed
    // comparison easy to read.
    const QRegularExpression line(QStringLiteral("--%1[^\\n]*\\(default: ([^)]*)\\)").arg(QLatin1String(option)));
    const QRegularExpressionMatch match = line.match(help);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(no default shown)");
}

using SharedRules = Window;

// Writes one settings file per case, then reads it through the window and through the command, and
// compares the two results with each other. No expected numbers are given here, so the test holds
// whatever the limits are; the next test pins them.
TEST_F(SharedRules, WindowAndCommandClampStoredValuesAlike)
{
    const struct {
        const char *name;
        const char *ini;
    } cases[] = {
        {"below the ranges", "[Resize]\nWidthHeight=1\n[Logo]\nZoom=0\nPosition=-1\n"},
        {"above the ranges", "[Resize]\nWidthHeight=9000\n[Logo]\nZoom=500\nPosition=7\n"},
        {"inside the ranges", "[Resize]\nWidthHeight=1500\n[Logo]\nZoom=30\nPosition=3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The old window goes before the file is written, so the next start() works with this
        // case's values.
        window.reset();
        box.write(kSettingsFileName, c.ini);
        start();
        const QString windowSide = QString::number(spin("maxSideField")->value());
        const QString windowZoom = QString::number(spin("logoSizeField")->value());
        const int windowCorner = get<QComboBox>("cornerBox")->currentIndex();

        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        // The help text shows the stored settings as defaults, which makes it a way to see what
        // the command has read. Asking for help returns the same code as a run in which everything
        // was saved.
        ASSERT_EQ(runBatchCommand({QStringLiteral("--help")}, out, err, false), kBatchAllSaved);
        out.flush();
        // Both sides are text, so the help must show the bare number without a unit.
        EXPECT_EQ(helpDefault(outText, "max-side"), windowSide);
        EXPECT_EQ(helpDefault(outText, "logo-size"), windowZoom);
        // The corner is compared as an index, through the settings that composing would use.
        const ComposeSettings compose = composeSettingsFrom(loadSettings(box.file(kSettingsFileName)));
        EXPECT_EQ(compose.corner, windowCorner);
    }
}

TEST_F(SharedRules, WindowFieldsUseTheSharedRanges)
{
    start();
    // Pairs each field with the constant it must take its limits from.
    const struct {
        const char *field;
        IntRange range;
    } fields[] = {{"maxSideField", kMaxSideRange}, {"logoSizeField", kLogoSizeRange}};
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        EXPECT_EQ(spin(f.field)->minValue(), f.range.min);
        EXPECT_EQ(spin(f.field)->maxValue(), f.range.max);
    }
    // Pinned as numbers too: the loop above would still pass if a shared constant and the field
    // changed together.
    EXPECT_EQ(kMaxSideRange.min, 64);
    EXPECT_EQ(kMaxSideRange.max, 8000);
    EXPECT_EQ(kLogoSizeRange.min, 1);
    EXPECT_EQ(kLogoSizeRange.max, 100);
    EXPECT_EQ(window->windowTitle(), applicationTitle());
    EXPECT_TRUE(applicationTitle().startsWith(QStringLiteral("Vindrel v")));
}

} // namespace
} // namespace vindrel::test
