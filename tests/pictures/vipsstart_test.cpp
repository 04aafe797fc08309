#include "base/filename.h"
#include "pictures/fittedloader.h"
#include "pictures/pictureprobe.h"
#include "pictures/vipsinit.h"
#include "support/fixtures.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vips/vips.h>

using namespace vindrel;
using namespace vindrel::test;

// libvips starts once per process, so this program holds this test alone.
// A batch of plain JPEGs never starts libvips (its start-up loads a dozen
// plug-ins); whatever does start it later, the first photo that needs it,
// starts it with every other loader blocked and with the pipeline threads
// the run asked for.
TEST(VipsStart, StartsOnlyForWhatNeedsItAndThenAsAlways)
{
    setVipsWarningSink([](const QString &) {});
    {
        const ScopedVipsThreads threads(1);
        int width = 0, height = 0;
        ASSERT_TRUE(getPicSize(corpus("exif-orientation/Landscape_1.jpg"), width, height));
        EXPECT_EQ(width, 1800);
        ASSERT_TRUE(getPicSize(corpus("exif-orientation/Portrait_6.jpg"), width, height));
        EXPECT_EQ(height, 1800);
        EXPECT_EQ(loadPicFitted(corpus("exif-orientation/Landscape_1.jpg"), 300, 300).width, 300);
        EXPECT_FALSE(vipsStarted());

        // A photo turned by its EXIF orientation is turned by libvips.
        const RgbImage turned = loadPicFitted(corpus("exif-orientation/Landscape_6.jpg"), 300, 300);
        EXPECT_EQ(turned.width, 300);
        EXPECT_EQ(turned.height, 200);
        EXPECT_TRUE(vipsStarted());
        EXPECT_EQ(vips_concurrency_get(), 1);
        SandBox box;
        const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
        VipsImage *out = nullptr;
        EXPECT_NE(vips_gifload(encodeFileName(box.write("one.gif", gif)).constData(), &out, nullptr), 0);
        EXPECT_TRUE(takeVipsError().contains(QStringLiteral("blocked")));
    }
    // Back to libvips' own number once the run is over.
    if (std::thread::hardware_concurrency() > 1 && !std::getenv("VIPS_CONCURRENCY")) {
        EXPECT_GT(vips_concurrency_get(), 1);
    }
}
