#include "base/error.h"
#include "pictures/fittedloader.h"
#include "pictures/vipsinit.h"
#include "support/fixtures.h"

#include <QStringList>

#include <mutex>

#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// Loads a cut JPEG that libvips decodes (a CMYK one, stored row by row), which
// makes libvips warn about every damaged tile before it fails; returns what
// reached standard error meanwhile.
std::string stderrOfACutPhoto()
{
    const SandBox box;
    const QByteArray whole = readFile(corpus("photos/african_elephants_cmyk.jpg"));
    const QString cut = box.write("cut.jpg", whole.left(whole.size() / 2));
    testing::internal::CaptureStderr();
    EXPECT_THROW(loadPicFitted(cut, 64, 64), Error);
    return testing::internal::GetCapturedStderr();
}

} // namespace

// libvips' warnings go to the sink the program sets, on whatever thread
// they are raised, and not to standard error; a null sink puts them back.
TEST(VipsWarnings, GoWhereTheProgramSays)
{
    std::mutex mutex;
    QStringList seen;
    setVipsWarningSink([&](const QString &text) {
        const std::lock_guard lock(mutex);
        seen << text;
    });
    EXPECT_EQ(stderrOfACutPhoto(), "");
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.first().contains("VIPS-WARNING")) << seen.first().toStdString();

    // A sink that drops them: silence, as -q and the window want.
    setVipsWarningSink([](const QString &) {});
    EXPECT_EQ(stderrOfACutPhoto(), "");

    setVipsWarningSink(nullptr);
    EXPECT_NE(stderrOfACutPhoto().find("VIPS-WARNING"), std::string::npos);
}
