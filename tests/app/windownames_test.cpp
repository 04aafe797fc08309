// File names that are not UTF-8, as folders unpacked from old archives hold.
#include "windowfixture.h"

#include "base/filename.h"
#include "base/pathtext.h"
#include "pictures/pictureprobe.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QMimeData>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

using namespace vindrel;
using namespace vindrel::test;

namespace {

class WindowNames : public Window {
protected:
    // The sandbox removes its files through Qt's own name conversion, which
    // cannot reach a name that is not UTF-8: those go here, by their bytes.
    void TearDown() override
    {
        for (const QByteArray &path : mRawFiles)
            ::unlink(path.constData());
        Window::TearDown();
    }

    // Writes a photo under a name made of raw bytes; returns the name's bytes.
    QByteArray rawPhoto(const QByteArray &name)
    {
        const QByteArray jpeg = readFile(photo("source.jpg", 200, 150));
        const QByteArray path = QFile::encodeName(box.path()) + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        EXPECT_GE(fd, 0) << path.toStdString();
        EXPECT_EQ(::write(fd, jpeg.constData(), size_t(jpeg.size())), jpeg.size());
        ::close(fd);
        mRawFiles << path;
        return path;
    }

private:
    QList<QByteArray> mRawFiles;
};

} // namespace

TEST_F(WindowNames, ADroppedCp1251NameIsListedUnderItsOwnBytes)
{
    MainWindow &w = start();
    // "Фото.jpg" in CP1251.
    const QByteArray bytes = rawPhoto("\xD4\xEE\xF2\xEE.jpg");
    const QString path = decodeFileName(bytes);
    ASSERT_TRUE(isListablePhoto(path));
    dropUrls({QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"))});
    waitIdle();

    ASSERT_EQ(list()->count(), 1);
    // Shown as a person can read it; the entry keeps the real name.
    EXPECT_EQ(list()->item(0)->text(), displayFileName(fileNameOf(path)));
    EXPECT_EQ(encodeFileName(w.entryPath(0)), bytes);
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), displayFileName(path));
    EXPECT_EQ(w.previewPicture().width, 64);
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}

TEST_F(WindowNames, NamesAlreadyMangledAreReportedOnceForTheWholeAddition)
{
    MainWindow &w = start();
    const QString good = photo("good.jpg");
    // What a file dialog gives back for "Фото.jpg" and "Лес.jpg" in CP1251:
    // each foreign byte already turned into U+FFFD, so no such file exists.
    const QString mangled1 = box.file(QString(4, QChar::ReplacementCharacter) + ".jpg");
    const QString mangled2 = box.file(QString(3, QChar::ReplacementCharacter) + ".jpg");
    const QString missing = box.file("missing.jpg"); // an ordinary miss stays silent
    const QString text = box.write("notes.jpg", "hello");
    dialogs.pictures = {QStringList{mangled1, good, missing, text, mangled2}};
    w.addFilesClicked();
    waitIdle();

    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(w.entryPath(0), good);
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].kind, BoxKind::Warning);
    const QString message = dialogs.boxes[0].text;
    EXPECT_TRUE(message.contains(mangled1)) << message.toStdString();
    EXPECT_TRUE(message.contains(mangled2)) << message.toStdString();
    EXPECT_FALSE(message.contains(missing));
    EXPECT_FALSE(message.contains(text));

    // An addition with nothing mangled says nothing.
    w.addFiles(QStringList{missing, good});
    waitIdle();
    EXPECT_EQ(dialogs.boxes.size(), 1);
}
