/*
 * Checks how a picture's pixel size is read from its file and which files count as photos, using
 * sample files from the corpus and small ones written into a sandbox. The size cases sit in one
 * table and go through a helper that returns the result flag with both dimensions, so each row
 * states all three. The other tests cover the smallest side a listed photo may have and the check
 * on bare extensions.
 */
#include "pictures/photoformat.h"
#include "pictures/pictureprobe.h"

#include "support/fixtures.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

struct Probe {
    bool ok;
    int w, h;
};

Probe probe(const QString &path)
{
    // Starting at -1 rather than 0 tells a refused name, whose rows expect false with -1 x -1,
    // from unrecognised content, which gives true with 0 x 0.
    Probe p{false, -1, -1};
    p.ok = getPicSize(path, p.w, p.h);
    return p;
}

} // namespace

TEST(PictureProbe, ReadsSizeByContentForPhotoExtensions)
{
    SandBox box;
    struct Case {
        QString path;
        bool ok;
        int w, h;
    };
    const Case cases[] = {
        {corpus("tiff/rgb-3c-8b.tiff"), true, 157, 151},
        {corpus("photos/domestic_cattle.jpg"), true, 2048, 1536},
        {corpus("png-suite/basn2c08.png"), true, 32, 32},
        {corpus("bmp-suite/g/rgb24.bmp"), true, 127, 64},
        {corpus("bmp-suite/g/pal8topdown.bmp"), true, 127, 64},
        // The size shown: a photo tagged as turned a quarter reports its upright size.
        {corpus("exif-orientation/Landscape_6.jpg"), true, 1800, 1200},
        {corpus("exif-orientation/Portrait_8.jpg"), true, 1200, 1800},
        // Content decides the decoder, the name only whether to probe.
        {box.write("png-named.jpg", readFile(corpus("png-suite/basn2c08.png"))), true, 32, 32},
        {box.write("UPPER.JPG", readFile(corpus("jpeg-edge/testorig.jpg"))), true, 227, 149},
        {box.write("jpeg-named.gif", readFile(corpus("jpeg-edge/testorig.jpg"))), false, -1, -1},
        {box.write("noext", readFile(corpus("jpeg-edge/testorig.jpg"))), false, -1, -1},
        // Anything that is not one of the four formats gives 0 x 0.
        {box.write("text.jpg", "just some text\n"), true, 0, 0},
        {box.write("empty.png", ""), true, 0, 0},
        {box.write("svg.jpg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"900\"/>"), true, 0, 0},
        {box.write("pdf.jpg", "%PDF-1.4\n1 0 obj<<>>endobj\n"), true, 0, 0},
        {box.write("ps.jpg", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 900 900\n"), true, 0, 0},
        {box.write("gif.jpg", QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")), true,
         0, 0},
        // Damaged headers and absurd sizes are refused.
        {box.write("bad.png", readFile(corpus("png-suite/xs1n0g01.png"))), true, 0, 0},
        {corpus("bmp-suite/b/reallybig.bmp"), true, 0, 0},
        // Not a file at all.
        {box.mkdir("folder.jpg"), false, -1, -1},
        {box.file("missing.jpg"), false, -1, -1},
    };
    for (const Case &c : cases) {
        // A failed EXPECT does not end the loop, so the trace is what ties each failure to its
        // file.
        SCOPED_TRACE(c.path.toStdString());
        const Probe p = probe(c.path);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.w, c.w);
        EXPECT_EQ(p.h, c.h);
    }
}

TEST(PictureProbe, PhotoMinimumIs64)
{
    SandBox box;
    // Each side is tested on its own: 63 x 200 fails by its width and 200 x 63 by its height,
    // while 64 x 64 passes, so the bound is inclusive.
    EXPECT_FALSE(isListablePhoto(box.writeImage("narrow.jpg", solidImage(63, 200, Qt::red), "JPG")));
    EXPECT_FALSE(isListablePhoto(box.writeImage("short.png", solidImage(200, 63, Qt::red), "PNG")));
    EXPECT_TRUE(isListablePhoto(box.writeImage("square.jpg", solidImage(64, 64, Qt::red), "JPG")));
    EXPECT_TRUE(isListablePhoto(corpus("tiff/minisblack-2c-8b-alpha.tiff")));
    EXPECT_FALSE(isListablePhoto(corpus("tiff/flower-rgb-contig-16.tif")));
}

TEST(PictureProbe, ExtensionListIgnoresCase)
{
    for (const char *ext : {"jpg", "JPEG", "jpe", "Bmp", "png", "tif", "TIFF", "heic", "HEIF", "avif", "WebP"})
        EXPECT_TRUE(isPhotoExtension(ext)) << ext;
    // The whole extension has to match: jpgx fails although it begins with jpg, and so does the
    // empty one.
    for (const char *ext : {"gif", "", "jpgx", "svg", "jxl"})
        EXPECT_FALSE(isPhotoExtension(ext)) << ext;
}
