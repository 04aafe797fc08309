/*
 * Adds photos by a folder scan and by a drop, then checks the list, the title and the buttons.
 * Work only begins in the call that asks for it, so waitIdle() has to run before the results can
 * be checked. The folder chooser is scripted: the answer goes into dialogs.folders before the
 * click, and dialogs.boxes shows afterwards whether a message came up.
 */
#include "windowfixture.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

using namespace vindrel;
using namespace vindrel::test;

TEST_F(Window, FolderScanAddsPhotosWithARunningCount)
{
    MainWindow &w = start();
    const QString listed = photo("listed.jpg");
    w.addFiles(QStringList{listed});
    waitIdle();
    // Of these six files three are expected in the list: b.jpg, scan.PNG and c.JPEG. The text file
    // is no photo, small.jpg is only 50 pixels wide where 64 is the least, and the TIFF is left
    // out as well.
    photo("tree/b.jpg");
    photo("tree/a/scan.PNG", 800, 600);
    photo("tree/a/small.jpg", 50, 800);
    QFile::copy(corpus("tiff/rgb-3c-8b.tiff"), box.file("tree/a/scan.tiff"));
    photo("tree/a/z/c.JPEG");
    box.write("tree/notes.txt", "hello");

    QStringList captions;
    bool lockedDuring = false;
    struct Watch : QObject {
        std::function<void()> onTitle;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // The title changes while the scan is under way, so this is the moment to sample the
            // buttons; after waitIdle() they are unlocked again. Returning false lets the window
            // handle the event as usual.
            if (e->type() == QEvent::WindowTitleChange)
                onTitle();
            return false;
        }
    } watch;
    watch.onTitle = [&] {
        captions << w.windowTitle();
        // Assigned anew at each title change, so the value checked below is from the last one,
        // when the plain title returns: the buttons must still be locked then.
        lockedDuring = !get<QWidget>("addFilesButton")->isEnabled() && !get<QWidget>("startButton")->isEnabled() &&
                       get<QPushButton>("addFolderButton")->text() == "Остановить поиск";
    };
    w.installEventFilter(&watch);
    dialogs.folders = {box.file("tree")};
    w.addFolderClicked();
    waitIdle();
    EXPECT_EQ(list()->count(), 4);
    EXPECT_EQ(listedPaths(),
              QStringList({listed, box.file("tree/a/scan.PNG"), box.file("tree/a/z/c.JPEG"), box.file("tree/b.jpg")}));
    // The count climbs to the whole list's size, then the plain title returns.
    ASSERT_GE(captions.size(), 2);
    // The 4 is the one photo listed before plus the three found. Only the last two captions are
    // compared, as the number of steps before them may vary.
    EXPECT_EQ(captions.mid(captions.size() - 2), QStringList({"Vindrel v1.2 - Поиск: 4", "Vindrel v1.2"}));
    EXPECT_TRUE(lockedDuring);
    EXPECT_EQ(get<QPushButton>("addFolderButton")->text(), "Добавить папку с фото");
    EXPECT_TRUE(get<QWidget>("startButton")->isEnabled());
    EXPECT_EQ(w.previewPicture().width, 64);

    // A second scan of the same tree finds every photo listed already.
    captions.clear();
    dialogs.folders = {box.file("tree")};
    w.addFolderClicked();
    waitIdle();
    EXPECT_EQ(list()->count(), 4);
    EXPECT_TRUE(captions.isEmpty());
    EXPECT_EQ(w.windowTitle(), "Vindrel v1.2");
}

TEST_F(Window, StopEndsTheScanAndAVanishedFolderAddsNothing)
{
    MainWindow &w = start();
    const QString seed = photo("seed.jpg");
    // Spreads 400 links to one photo over 20 folders, so photo 21 becomes deep/1/p21.jpg.
    for (int i = 0; i < 400; ++i) {
        box.mkdir(QString("deep/%1").arg(i % 20));
        QFile::link(seed, box.file(QString("deep/%1/p%2.jpg").arg(i % 20).arg(i)));
    }
    w.findAllFiles(box.file("deep"));
    // "Остановить поиск" clicked as soon as the scan is under way.
    ASSERT_TRUE(w.isBusy());
    // The button that starts a scan also stops it while one is running.
    get<QPushButton>("addFolderButton")->click();
    waitIdle();
    EXPECT_LT(list()->count(), 400);
    EXPECT_EQ(w.windowTitle(), "Vindrel v1.2");
    EXPECT_EQ(get<QPushButton>("addFolderButton")->text(), "Добавить папку с фото");
    EXPECT_TRUE(get<QWidget>("clearListButton")->isEnabled());

    const int before = list()->count();
    w.findAllFiles(box.file("vanished"));
    waitIdle();
    EXPECT_EQ(list()->count(), before);
    EXPECT_FALSE(w.isBusy());
}

TEST_F(Window, DroppedFilesAreAddedAsAList)
{
    MainWindow &w = start();
    const QString a = photo("a.jpg"), b = photo("line\nbreak.jpg");
    const QString text = box.write("notes.txt", "x");
    // The events keep only a pointer to the data, so it has to outlive both sendEvent calls.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(text), QUrl::fromLocalFile(b)});
    QWidget *target = list()->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    waitIdle();
    // A name with a line break stays one path; the text file is counted, not named in a box.
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(listedPaths(), QStringList({a, b}));
    EXPECT_TRUE(dialogs.boxes.isEmpty());
    (void)w;
}
