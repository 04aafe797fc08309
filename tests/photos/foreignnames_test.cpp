// Names that are not UTF-8 (a folder unpacked from an old Windows archive
// holds CP1251 bytes) travel as bytes from the directory entry to open().

#include "base/filename.h"
#include "photos/folderscan.h"
#include "pictures/fittedloader.h"
#include "pictures/pictureprobe.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// Writes bytes under a name given as raw bytes; Qt's own name conversion would
// turn the CP1251 bytes into U+FFFD and make another name.
void writeRaw(const QByteArray &path, const QByteArray &bytes)
{
    FILE *file = std::fopen(path.constData(), "wb");
    ASSERT_NE(file, nullptr) << path.toStdString();
    ASSERT_EQ(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file), size_t(bytes.size()));
    std::fclose(file);
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Removes the raw names again: QTemporaryDir cannot, as it sees them through
// Qt's name conversion.
struct RawCleanup {
    QList<QByteArray> files;
    QByteArray folder;
    ~RawCleanup()
    {
        for (const QByteArray &file : files)
            ::unlink(file.constData());
        ::rmdir(folder.constData());
    }
};

} // namespace

TEST(ForeignNames, Cp1251NamesAreScannedProbedAndLoaded)
{
    SandBox box;
    const QByteArray root = QFile::encodeName(box.path());
    const QByteArray folder = root + "/\xD4\xEE\xF2\xEE"; // "Фото" in CP1251
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const RawCleanup cleanup{{folder + "/\xEB\xE5\xF1.jpg", folder + "/\xEC\xEE\xF0\xE5.bmp"}, folder};
    writeRaw(folder + "/\xEB\xE5\xF1.jpg", encoded(solidImage(120, 80, Qt::red), "JPG"));      // "лес"
    writeRaw(folder + "/\xEC\xEE\xF0\xE5.bmp", encoded(solidImage(90, 100, Qt::blue), "BMP")); // "море"

    QStringList found;
    scanFolder(
        box.path(), [&](const QString &path) { found << path; }, [] { return true; });
    ASSERT_EQ(found.size(), 2);
    found.sort();
    const struct {
        QByteArray bytes;
        int w, h;
    } expected[] = {
        {folder + "/\xEB\xE5\xF1.jpg", 120, 80},
        {folder + "/\xEC\xEE\xF0\xE5.bmp", 90, 100},
    };
    for (qsizetype i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(displayFileName(found[i]).toStdString());
        EXPECT_EQ(encodeFileName(found[i]), expected[i].bytes);
        int w = 0, h = 0;
        ASSERT_TRUE(getPicSize(found[i], w, h));
        EXPECT_EQ(w, expected[i].w);
        EXPECT_EQ(h, expected[i].h);
        EXPECT_TRUE(isListablePhoto(found[i]));
        const RgbImage fitted = loadPicFitted(found[i], 60, 60);
        EXPECT_EQ(fitted.width, expected[i].w > expected[i].h ? 60 : 60 * expected[i].w / expected[i].h);
    }
}
