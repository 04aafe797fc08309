// A damaged JPEG gets one verdict whichever decoder reads it: our libjpeg
// reader (a plain photo) or libvips (the same photo with a colour profile).
// Refused with the decoder's words, or kept on request with those words; a
// cut one is refused either way. The damage is the kind that was once saved
// as a flat grey picture: a scan byte set to 0xFF, a restart interval set to
// 0, a progressive frame marked baseline.

#include "base/error.h"
#include "pictures/fittedloader.h"
#include "pictures/photosource.h"
#include "support/damagedjpeg.h"
#include "support/fixtures.h"

#include <functional>
#include <gtest/gtest.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// The share of pixels within 3 of flat grey (128, 128, 128).
double greyShare(const RgbImage &picture)
{
    std::size_t grey = 0;
    for (std::size_t i = 0; i + 2 < picture.pixels.size(); i += 3) {
        if (std::abs(picture.pixels[i] - 128) <= 3 && std::abs(picture.pixels[i + 1] - 128) <= 3 &&
            std::abs(picture.pixels[i + 2] - 128) <= 3)
            ++grey;
    }
    return double(grey) / double(picture.width * picture.height);
}

struct Refusal {
    bool thrown = false;
    QString message, detail;
    ErrorReason reason = ErrorReason::Unknown;
};

Refusal refusalOf(const std::function<void()> &load)
{
    Refusal r;
    try {
        load();
    } catch (const Error &e) {
        r = {true, e.message(), e.detail(), e.reason()};
    }
    return r;
}

struct Case {
    const char *name;
    const char *photo; // in the corpus
    QByteArray (*damage)(QByteArray);
    double grey; // the share of flat grey the kept picture holds at least
};

const Case kCases[] = {
    {"scan byte", "photos/african_elephants.jpg", withScanByte, 0.5},
    {"restart interval 0", "photos/african_elephants_with_exif_orientation.jpg", withoutRestartInterval, 0.9},
    {"progressive marked baseline", "photos/a6-landscape-photo-srgb.jpg", progressiveMarkedBaseline, 0.5},
};

// The same photo as our reader and as libvips read it: without a profile, and with an sRGB one.
struct Pair {
    QString direct, throughVips;
};

Pair bothPaths(const SandBox &box, const QString &name, const QByteArray &jpeg)
{
    const QByteArray srgb = readFile(corpus("photos/a6-landscape-photo-srgb.jpg"));
    return {box.write(name + "-plain.jpg", withoutProfile(jpeg)),
            box.write(name + "-profile.jpg", withProfileOf(jpeg, srgb))};
}

} // namespace

TEST(DamagedJpeg, OneVerdictWhicheverDecoderReadsIt)
{
    SandBox box;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const QByteArray whole = readFile(corpus(c.photo));
        const Pair damaged = bothPaths(box, c.name, c.damage(whole));
        const Pair undamaged = bothPaths(box, QString(c.name) + "-whole", whole);
        // Each file takes the path it is meant to.
        EXPECT_NE(PhotoSource(damaged.direct).jpegDecoder(), nullptr);
        EXPECT_EQ(PhotoSource(damaged.throughVips).jpegDecoder(), nullptr);

        QStringList words;
        for (const QString &path : {damaged.direct, damaged.throughVips}) {
            SCOPED_TRACE(path.toStdString());
            // Refused, with the decoder's words.
            const Refusal refused = refusalOf([&] { loadPicFitted(path, 400, 400); });
            ASSERT_TRUE(refused.thrown) << "a damaged photo loaded";
            EXPECT_EQ(refused.reason, ErrorReason::Damaged);
            EXPECT_TRUE(refused.message.contains(path)) << refused.message.toStdString();
            EXPECT_TRUE(refused.message.contains(QStringLiteral("файл JPEG повреждён (") + refused.detail + ")"))
                << refused.message.toStdString();
            // Kept on request: the picture the decoder gives, with the same words.
            QString damage;
            const RgbImage kept = loadPicFitted(path, 400, 400, false, &damage);
            EXPECT_EQ(std::max(kept.width, kept.height), 400);
            EXPECT_EQ(damage, refused.detail);
            EXPECT_GT(greyShare(kept), c.grey);
            words << damage;
        }
        ASSERT_EQ(words.size(), 2);
        EXPECT_FALSE(words[0].isEmpty());
        EXPECT_EQ(words[0], words[1]);

        // The undamaged photo, either way, loads and names no damage.
        for (const QString &path : {undamaged.direct, undamaged.throughVips}) {
            SCOPED_TRACE(path.toStdString());
            QString damage = QStringLiteral("stale");
            EXPECT_NO_THROW(loadPicFitted(path, 400, 400));
            const RgbImage kept = loadPicFitted(path, 400, 400, false, &damage);
            EXPECT_EQ(damage, QString());
            EXPECT_LT(greyShare(kept), 0.05);
        }
    }
}

// A JFIF revision libjpeg does not know is a note on the header, not damage:
// the photo loads as it is, whichever decoder reads it.
TEST(DamagedJpeg, AnUnknownJfifRevisionIsNoDamage)
{
    SandBox box;
    const QByteArray whole = readFile(corpus("photos/african_elephants.jpg"));
    const Pair revised = bothPaths(box, "jfif-2.01", withJfifRevision(whole, 2, 1));
    const Pair plain = bothPaths(box, "jfif-1.01", withJfifRevision(whole, 1, 1));
    const std::pair<QString, QString> pairs[] = {{revised.direct, plain.direct},
                                                 {revised.throughVips, plain.throughVips}};
    for (const auto &[path, reference] : pairs) {
        SCOPED_TRACE(path.toStdString());
        QString damage = QStringLiteral("stale");
        const RgbImage kept = loadPicFitted(path, 400, 400, false, &damage);
        EXPECT_EQ(damage, QString());
        EXPECT_EQ(kept.pixels, loadPicFitted(reference, 400, 400).pixels);
    }
}

// A file cut in its data is refused as cut whichever decoder reads it, also
// when damaged photos are kept.
TEST(DamagedJpeg, CutFilesAreRefusedEitherWay)
{
    SandBox box;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.photo);
        const QByteArray whole = readFile(corpus(c.photo));
        const Pair cut = bothPaths(box, c.name, whole.left(whole.size() * 6 / 10));
        for (const QString &path : {cut.direct, cut.throughVips}) {
            SCOPED_TRACE(path.toStdString());
            for (const bool keep : {false, true}) {
                QString damage;
                const Refusal refused =
                    refusalOf([&] { loadPicFitted(path, 400, 400, false, keep ? &damage : nullptr); });
                ASSERT_TRUE(refused.thrown);
                EXPECT_EQ(refused.reason, ErrorReason::CutShort);
                EXPECT_TRUE(refused.message.contains(QStringLiteral("файл JPEG обрезан (")))
                    << refused.message.toStdString();
            }
        }
    }
}
