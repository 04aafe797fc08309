// Long-run faults that only show after thousands of photos on several threads.
#include "pictures/fittedloader.h"
#include "pictures/vipsinit.h"
#include "pipeline/batchexport.h"
#include "pipeline/logo.h"
#include "support/fixtures.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QImage>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// count tiny JPEG photos (80 x 80, a few different pictures) in folder.
QStringList tinyPhotos(const SandBox &box, const QString &folder, int count)
{
    QList<QByteArray> kinds;
    for (QColor colour : {Qt::red, Qt::darkGreen, Qt::blue, Qt::gray}) {
        QImage image = solidImage(80, 80, colour);
        for (int y = 0; y < 80; y += 7)
            for (int x = 0; x < 80; ++x)
                image.setPixelColor(x, y, QColor((x * 3) % 256, y * 3, 255 - x));
        kinds << readFile(box.writeImage(folder + "/kind.jpg", image, "JPG"));
    }
    QFile::remove(box.file(folder + "/kind.jpg"));
    QStringList photos;
    for (int i = 0; i < count; ++i)
        photos << box.write(QString("%1/p%2.jpg").arg(folder).arg(i), kinds[i % kinds.size()]);
    return photos;
}

} // namespace

// liborc before 0.4.34 frees compiled vector code without its lock, so two
// pipelines torn down at once corrupt the heap; libvips must never run it.
TEST(Stress, VectorCodeIsOff)
{
    ensureVips();
    EXPECT_FALSE(vips_vector_isenabled());
}

// Every worker composes and drops pipelines as fast as it can: with vector
// code on, this is where the allocator of compiled code broke.
TEST(Stress, ManyThreadsLoadingAtOnce)
{
    SandBox box;
    const QStringList photos = tinyPhotos(box, "in", 8);
    std::atomic<int> loaded = 0, wrong = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const RgbImage picture = loadPicFitted(photos[(t + i) % photos.size()], 64, 64);
                ++(picture.width == 64 && picture.height == 64 ? loaded : wrong);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(loaded, 6 * 400);
    EXPECT_EQ(wrong, 0);
}

// A few thousand tiny photos with two jobs, as a long run does: every one is
// saved and decodes whole at the fitted size.
TEST(Stress, ThousandsOfTinyPhotosWithTwoJobs)
{
    SandBox box;
    const QStringList photos = tinyPhotos(box, "in", 3000);
    const QString out = box.mkdir("out");
    // fsync on a tmpfs costs nothing, so the test measures work, not the disk.
    const ScratchMount scratch(out, 0, "size=256m");
    const BatchResult result =
        runBatch(photos, {64, 10, 0, 0, 2}, Logo(), {false, "_", out, OutputFormat::Jpeg}, BatchHooks(), 2);
    EXPECT_EQ(result.saved, photos.size());
    EXPECT_EQ(result.failures, 0);
    const QStringList written = QDir(out).entryList(QDir::Files);
    ASSERT_EQ(written.size(), photos.size());
    int whole = 0;
    for (const QString &name : written)
        whole += QImage(out + "/" + name).size() == QSize(64, 64);
    EXPECT_EQ(whole, photos.size());
}
