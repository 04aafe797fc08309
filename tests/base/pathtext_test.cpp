/*
 * Cuts paths as plain text, without touching the disk, and runs each sample through all four
 * splitters before checking the helper that ends a folder path with a slash.
 */
#include "base/pathtext.h"

#include <gtest/gtest.h>

using namespace vindrel;

TEST(PathText, SplitsFromTheEnd)
{
    struct Case {
        QString s, ext, stripped, name, dir;
    };
    const Case cases[] = {
        {"photo.JPG", "JPG", "photo", "photo.JPG", ""},
        {"IMG_0001.jpg", "jpg", "IMG_0001", "IMG_0001.jpg", ""},
        {"a.b.c", "c", "a.b", "a.b.c", ""},
        {"README", "", "", "README", ""},
        {"ends.", "", "ends", "ends.", ""},
        {"/home/Фото/IMG_1.jpg", "jpg", "/home/Фото/IMG_1", "IMG_1.jpg", "/home/Фото/"},
        // The extension is looked for in the whole text, not the last component.
        {"/c/a.b/c", "b/c", "/c/a", "c", "/c/a.b/"},
        {"/folder/", "", "", "", "/folder/"},
        {"", "", "", "", ""},
        // A backslash is an ordinary character on this platform.
        {"D:\\Фото\\x.jpg", "jpg", "D:\\Фото\\x", "D:\\Фото\\x.jpg", ""},
    };
    // For "a.b.c" the cut falls at the last dot, leaving "c" and "a.b"; "ends." loses its dot
    // although its extension is empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s.toStdString());
        EXPECT_EQ(extOf(c.s), c.ext);
        EXPECT_EQ(stripExt(c.s), c.stripped);
        EXPECT_EQ(fileNameOf(c.s), c.name);
        EXPECT_EQ(dirOf(c.s), c.dir);
    }
}

TEST(PathText, TrailingSeparatorAddedOnce)
{
    EXPECT_EQ(withTrailingSeparator("/out"), "/out/");
    EXPECT_EQ(withTrailingSeparator("/out/"), "/out/");
    // Empty text becomes "/", which names the root and not the current folder.
    EXPECT_EQ(withTrailingSeparator(""), "/");
}
