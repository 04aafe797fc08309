// Paths that lead to something other than a regular file (a FIFO, a device)
// are refused at once: nothing waits on a FIFO that no one writes, nothing
// reads a device that never ends.

#include "base/error.h"
#include "base/inputfile.h"
#include "pictures/bmpformat.h"
#include "pictures/fittedloader.h"
#include "pictures/photoformat.h"
#include "pictures/pictureprobe.h"
#include "pipeline/logo.h"
#include "pipeline/pnglogo.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <QFile>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

QString makeFifo(const SandBox &box, const QString &name)
{
    const QString path = box.file(name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

QString linkTo(const SandBox &box, const QString &target, const QString &name)
{
    const QString path = box.file(name);
    EXPECT_TRUE(QFile::link(target, path));
    return path;
}

// A message of ours that names the file.
void expectErrorNaming(const std::function<void()> &call, const QString &path)
{
    const QString message = thrownMessage(call);
    EXPECT_TRUE(message.contains(path)) << message.toStdString();
}

} // namespace

TEST(NotRegularFiles, PhotosAndLogosAreRefusedWithoutWaiting)
{
    SandBox box;
    const QString photoFifo = makeFifo(box, "fifo.jpg");
    const QString logoFifo = makeFifo(box, "fifo.png");
    const QString bmpFifo = makeFifo(box, "fifo.bmp");
    const QString tiffFifo = makeFifo(box, "fifo.tif");
    const QString zeroPhoto = linkTo(box, "/dev/zero", "zero.bmp");
    const QString zeroLogo = linkTo(box, "/dev/zero", "zero.jpg");
    for (const QString &path : {photoFifo, logoFifo, bmpFifo, tiffFifo, zeroPhoto, zeroLogo}) {
        SCOPED_TRACE(path.toStdString());
        expectEnds([&] {
            int w = -1, h = -1;
            EXPECT_FALSE(getPicSize(path, w, h));
            EXPECT_FALSE(isListablePhoto(path));
            EXPECT_EQ(sniffPhotoFormat(path), PhotoFormat::Unknown);
            expectErrorNaming([&] { loadPicFitted(path, 100, 100); }, path);
            expectErrorNaming([&] { Logo::load(path); }, path);
        });
    }
}

// A photo that was listed and then replaced by a FIFO: the loader says why.
TEST(NotRegularFiles, PhotoSwappedForAFifoAfterListing)
{
    SandBox box;
    const QString path = box.writeImage("photo.jpg", solidImage(80, 80, Qt::red), "JPG");
    ASSERT_TRUE(isListablePhoto(path));
    ASSERT_TRUE(QFile::remove(path));
    makeFifo(box, "photo.jpg");
    expectEnds([&] {
        const QString message = thrownMessage([&] { loadPicFitted(path, 100, 100); });
        EXPECT_TRUE(message.contains(QStringLiteral("не обычный файл"))) << message.toStdString();
    });
}

TEST(NotRegularFiles, InputFileRefusesAndBoundsWhatItReads)
{
    SandBox box;
    const QString fifo = makeFifo(box, "fifo");
    expectEnds([&] {
        const InputFile file(fifo);
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(file.isMissing());
        EXPECT_FALSE(file.error().isEmpty());
    });
    const InputFile folder(box.path());
    EXPECT_FALSE(folder.isOpen());
    const InputFile missing(box.file("nothing"));
    EXPECT_TRUE(missing.isMissing());

    const QString small = box.write("small", QByteArray(100, 'x'));
    InputFile whole(small);
    ASSERT_TRUE(whole.isOpen());
    EXPECT_EQ(whole.readAll(100), QByteArray(100, 'x'));
    EXPECT_TRUE(whole.error().isEmpty());
    InputFile over(small);
    EXPECT_TRUE(over.readAll(99).isEmpty());
    EXPECT_FALSE(over.error().isEmpty());
}

// A logo file larger than any logo within the limits can be is refused
// before it is read (the file is a hole here: it costs no disk).
TEST(NotRegularFiles, OversizedLogoFileIsNotRead)
{
    SandBox box;
    for (const char *name : {"huge.png", "huge.tif"}) {
        SCOPED_TRACE(name);
        const QString path = box.write(name, "\x89PNG\r\n\x1a\n");
        QFile file(path);
        ASSERT_TRUE(file.resize(kMaxLogoFileBytes + 1));
        expectErrorNaming([&] { Logo::load(path); }, path);
    }
}
