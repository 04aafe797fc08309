#include "photos/folderscan.h"
#include "pictures/photoformat.h"

#include "support/fixtures.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

// Phone photos join the scan masks, in any letter case; their near
// namesakes do not.
TEST(PhoneMasks, MatchPhonePhotoNames)
{
    struct Case {
        const char *name;
        bool matches;
    };
    const Case cases[] = {
        {"IMG_0001.HEIC", true}, {"x.heic", true},   {"x.Heif", true},      {"x.avif", true},
        {"x.AVIF", true},        {"x.webp", true},   {"фото.WebP", true},   {".webp", true},
        {"x.heics", false},      {"x.avifs", false}, {"x.webp.txt", false}, {"xwebp", false},
        {"x.heic ", false},      {"x.jxl", false},   {"x.gif", false},      {"x.hei", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchesScanMasks(QString::fromUtf8(c.name)), c.matches);
    }
}

// A folder of phone photos beside the older formats is listed whole, in name order.
TEST(PhoneMasks, ScanFindsPhonePhotos)
{
    SandBox box;
    for (const char *name : {"a.jpg", "b.HEIC", "c.heif", "d/e.avif", "d/f.webp", "g.gif", "h.jxl"})
        box.write(QString::fromUtf8(name), "not decoded");
    QStringList found;
    scanFolder(
        box.path(), [&](const QString &path) { found << path.mid(box.path().size() + 1); }, [] { return true; });
    EXPECT_EQ(found, QStringList({"a.jpg", "b.HEIC", "c.heif", "d/e.avif", "d/f.webp"}));
}
