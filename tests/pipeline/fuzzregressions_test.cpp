// Replays every input the fuzz targets ever failed on (fuzz/regressions/
// TARGET/), their hand-written seeds and the public corpus through the very
// checks the fuzzers make, so a fixed finding stays fixed in every build.

#include "../../fuzz/fuzzchecks.h"
#include "support/fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

using namespace vindrel;

namespace {

using Check = std::function<void(const std::uint8_t *, std::size_t)>;

QString fuzzFolder(const QString &relative)
{
    // The folder is found from this source file's own path, so the tests need the source tree at
    // run time. A relative __FILE__ would be resolved against the working directory.
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../../fuzz/") + relative);
}

// With no patterns each file below the folder is taken, in subfolders too. A folder that does not
// exist gives an empty list, not an error.
QStringList filesUnder(const QString &folder, const QStringList &patterns = {})
{
    QStringList files;
    QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Directory iteration promises no order; sorting makes the failures come out in the same order
    // on each machine.
    files.sort();
    return files;
}

// Runs the check on each file; a broken property names the file and what broke.
int replay(const QStringList &files, const Check &check)
{
    for (const QString &path : files) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        // ASSERT_TRUE cannot be used here because it returns without a value, so a file that does
        // not open is reported and the check then runs on empty bytes.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Only a Finding is caught, which lets the remaining files still run. Any other exception
        // leaves replay and ends the whole test as failed.
        try {
            check(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
        } catch (const fuzz::Finding &finding) {
            ADD_FAILURE() << finding.what();
        }
    }
    // This counts the files tried, not those that passed. Callers compare it with a minimum, since
    // a missing or misplaced folder would otherwise pass with nothing checked.
    return int(files.size());
}

} // namespace

TEST(FuzzRegressions, PngLogo)
{
    EXPECT_GE(replay(filesUnder(fuzzFolder("regressions/png_logo")), fuzz::checkPngLogo), 1);
    EXPECT_GE(replay(filesUnder(test::corpus("png-suite"), {"*.png"}), fuzz::checkPngLogo), 170);
    EXPECT_GE(replay(filesUnder(test::corpus("logos"), {"*.png"}), fuzz::checkPngLogo), 8);
}

TEST(FuzzRegressions, LogoKinds)
{
    // The count is dropped, so this folder may be empty; the minimum further down covers the
    // corpus files only.
    replay(filesUnder(fuzzFolder("regressions/logo_kinds")), fuzz::checkLogoKinds);
    // The corpus' bitmaps, JPEGs, TIFFs and icons, each behind the byte that picks its kind.
    struct Kind {
        char byte;
        const char *folder;
        QStringList patterns;
    };
    const Kind kinds[] = {
        {0, "bmp-suite", {"*.bmp"}},
        {1, "jpeg-edge", {"*.jpg"}},
        {2, "tiff", {"*.tif", "*.tiff"}},
        {3, "logos", {"*.ico"}},
    };
    int files = 0;
    for (const Kind &kind : kinds) {
        const auto withKind = [&kind](const std::uint8_t *data, std::size_t size) {
            // The check takes its kind from the first byte, so a 100-byte bitmap is passed on as
            // 101 bytes starting with 0.
            QByteArray bytes(1, kind.byte);
            bytes.append(reinterpret_cast<const char *>(data), qsizetype(size));
            fuzz::checkLogoKinds(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
        };
        files += replay(filesUnder(test::corpus(kind.folder), kind.patterns), withKind);
    }
    EXPECT_GE(files, 100);
}

TEST(FuzzRegressions, PhotoProbe)
{
    replay(filesUnder(fuzzFolder("regressions/photo_probe")), fuzz::checkPhotoProbe);
    // Inputs that once broke the PNG logo check are given to the photo probe as well.
    replay(filesUnder(fuzzFolder("regressions/png_logo")), fuzz::checkPhotoProbe);
    int files = 0;
    for (const char *folder : {"png-suite", "bmp-suite", "jpeg-edge", "tiff", "logos", "photos-other"})
        files += replay(filesUnder(test::corpus(folder)), fuzz::checkPhotoProbe);
    EXPECT_GE(files, 300);
}

// The fitted load into every box: its own seeds (every format, every EXIF
// orientation) and the corpus' turned photos, at their full size.
TEST(FuzzRegressions, FittedLoad)
{
    replay(filesUnder(fuzzFolder("regressions/fitted_load")), fuzz::checkFittedLoad);
    EXPECT_GE(replay(filesUnder(fuzzFolder("seeds/fitted_load")), fuzz::checkFittedLoad), 25);
    EXPECT_GE(replay(filesUnder(test::corpus("exif-orientation")), fuzz::checkFittedLoad), 18);
}

TEST(FuzzRegressions, Settings)
{
    EXPECT_GE(replay(filesUnder(fuzzFolder("regressions/settings")), fuzz::checkSettings), 1);
    EXPECT_GE(replay(filesUnder(fuzzFolder("seeds/settings")), fuzz::checkSettings), 1);
}

TEST(FuzzRegressions, SpinNumber)
{
    replay(filesUnder(fuzzFolder("regressions/spin_number")), fuzz::checkSpinNumber);
    EXPECT_GE(replay(filesUnder(fuzzFolder("seeds/spin_number")), fuzz::checkSpinNumber), 10);
}

// The oracle the spin-number target compares with agrees with the documented examples.
TEST(FuzzRegressions, SpinNumberOracleKnowsTheSyntax)
{
    struct Case {
        std::u16string text;
        std::optional<int> value;
    };
    // Hexadecimal digits fill a 32-bit pattern, so $FFFFFFFF is -1, while the decimal 2147483648
    // is out of range and gives nothing. Leading zeros do not count as overflow: $000000001 is 1,
    // but $1FFFFFFFF is refused. Spaces may lead but not trail, and a tab is not accepted.
    const Case cases[] = {
        {u"42", 42},
        {u"  -7", -7},
        {u"+0", 0},
        {u"$FF", 255},
        {u"x10", 16},
        {u"0X7fffffff", 2147483647},
        {u"$FFFFFFFF", -1},
        {u"-$1", -1},
        {u"-2147483648", INT_MIN},
        {u"2147483648", std::nullopt},
        {u"0x", std::nullopt},
        {u"12 ", std::nullopt},
        {u"\t1", std::nullopt},
        {u"$1FFFFFFFF", std::nullopt},
        {u"$000000001", 1},
        {u"", std::nullopt},
        {u"- 1", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.text).toStdString());
        EXPECT_EQ(fuzz::spinNumberOracle(c.text), c.value);
        // The real parser must match the same table, so a mistake shared by the oracle and the
        // parser cannot hide behind their agreement.
        EXPECT_EQ(parseSpinNumber(QString::fromStdU16String(c.text)), c.value);
    }
}
