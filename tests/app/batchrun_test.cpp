#include "windowfixture.h"

#include "support/damagedjpeg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// Records every caption the window shows, and can act when one appears.
class CaptionWatcher : public QObject {
public:
    explicit CaptionWatcher(QWidget *window) : mWindow(window) { window->installEventFilter(this); }
    QStringList captions;
    std::function<void(const QString &)> onCaption;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowTitleChange) {
            captions << mWindow->windowTitle();
            if (onCaption)
                onCaption(mWindow->windowTitle());
        }
        return false;
    }

private:
    QWidget *mWindow;
};

class BatchRun : public Window {
protected:
    QStringList addPhotos(int count)
    {
        QStringList photos;
        for (int i = 0; i < count; ++i)
            photos << photo(QString("IMG_000%1.JPG").arg(i + 1), 320, 240);
        window->addFiles(photos);
        waitIdle();
        return photos;
    }
    void saveInto(const QString &folder)
    {
        get<QRadioButton>("toFolderButton")->click();
        get<QLineEdit>("outputFolderEdit")->setText(folder);
    }
};

} // namespace

TEST_F(BatchRun, SavesEveryPhotoAndCountsInTheCaption)
{
    MainWindow &w = start();
    addPhotos(3);
    CaptionWatcher watcher(&w);
    bool lockedDuringRun = false;
    watcher.onCaption = [&](const QString &) {
        lockedDuringRun = !get<QWidget>("photoList")->isEnabled() && get<QPushButton>("startButton")->text() == "СТОП";
    };
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(watcher.captions, QStringList({"Vindrel v1.2 - Сохранение 0 из 3", "Vindrel v1.2 - Сохранение 1 из 3",
                                             "Vindrel v1.2 - Сохранение 2 из 3", "Vindrel v1.2"}));
    EXPECT_TRUE(lockedDuringRun);
    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    EXPECT_EQ(dialogs.boxes[0].kind, BoxKind::Information);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(QFile::exists(box.file(QString("IMG_000%1_.jpg").arg(i)))) << i;
    // The window is unlocked and the last photo is previewed.
    EXPECT_TRUE(get<QWidget>("photoList")->isEnabled());
    EXPECT_EQ(get<QPushButton>("startButton")->text(), "СТАРТ");
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), box.file("IMG_0003.JPG"));

    // A second run never overwrites: the names go on.
    w.startOrStopClicked();
    waitIdle();
    EXPECT_TRUE(QFile::exists(box.file("IMG_0001__1.jpg")));
    w.startOrStopClicked();
    waitIdle();
    EXPECT_TRUE(QFile::exists(box.file("IMG_0001__2.jpg")));
}

TEST_F(BatchRun, EmptyListIsDoneAtOnce)
{
    MainWindow &w = start();
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
}

TEST_F(BatchRun, StopDuringTheSecondOfFiveSavesItThenStops)
{
    MainWindow &w = start();
    addPhotos(5);
    CaptionWatcher watcher(&w);
    watcher.onCaption = [&](const QString &caption) {
        if (caption.endsWith("Сохранение 1 из 5"))
            get<QPushButton>("startButton")->click();
    };
    w.startOrStopClicked();
    waitIdle();
    EXPECT_TRUE(QFile::exists(box.file("IMG_0002_.jpg")));
    EXPECT_FALSE(QFile::exists(box.file("IMG_0003_.jpg")));
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].text, "Прервано пользователем.");
    EXPECT_EQ(dialogs.boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxCancel);
}

TEST_F(BatchRun, FailedSavesAreAnsweredRetryIgnoreCancel)
{
    MainWindow &w = start();
    addPhotos(3);
    const QString missing = box.file("gone") + "/";
    saveInto(missing);
    dialogs.answers = {BoxRetry, BoxIgnore, BoxCancel};
    w.startOrStopClicked();
    waitIdle();
    // Retry repeats the first photo, Ignore moves to the second, Cancel stops after it.
    EXPECT_EQ(dialogs.texts(),
              QStringList({"Ошибка сохранения файла " + missing + "IMG_0001.jpg",
                           "Ошибка сохранения файла " + missing + "IMG_0001.jpg",
                           "Ошибка сохранения файла " + missing + "IMG_0002.jpg", "Прервано пользователем.",
                           "В процессе сохранения были допущены ошибки в кол-ве 3"}));
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxCancel | BoxRetry | BoxIgnore);
    EXPECT_EQ(dialogs.boxes[4].kind, BoxKind::Error);
    EXPECT_FALSE(QDir(missing).exists());
}

TEST_F(BatchRun, NoFolderChosenFailsEachPhotoInsteadOfWritingToTheRoot)
{
    MainWindow &w = start();
    addPhotos(2);
    saveInto("");
    dialogs.answers = {BoxIgnore, BoxIgnore};
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Ошибка сохранения файла IMG_0001", "Ошибка сохранения файла IMG_0002",
                                            "В процессе сохранения были допущены ошибки в кол-ве 2"}));
    EXPECT_FALSE(QFile::exists("/IMG_0001.jpg"));
}

TEST_F(BatchRun, ADeletedSourceFailsThatPhotoAndTheRunGoesOn)
{
    MainWindow &w = start();
    const QStringList photos = addPhotos(3);
    QFile::remove(photos[1]);
    dialogs.answers = {BoxIgnore};
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Ошибка сохранения файла " + box.file("IMG_0002_"),
                                            "В процессе сохранения были допущены ошибки в кол-ве 1"}));
    EXPECT_TRUE(QFile::exists(box.file("IMG_0001_.jpg")));
    EXPECT_TRUE(QFile::exists(box.file("IMG_0003_.jpg")));
}

// A damaged photo is a failure like any other; with "Сохранять повреждённые
// фото" ticked it is saved, and the run's last box counts and names it.
TEST_F(BatchRun, DamagedPhotosFailUnlessKeptAndThenTheLastBoxNamesThem)
{
    MainWindow &w = start();
    const QString damaged = box.write("damaged.jpg", withScanByte(readFile(corpus("photos/african_elephants.jpg"))));
    const QString good = photo("good.jpg");
    w.addFiles(QStringList{damaged, good});
    waitIdle();
    ASSERT_EQ(list()->count(), 2);

    dialogs.answers = {BoxIgnore};
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Ошибка сохранения файла " + box.file("damaged_"),
                                            "В процессе сохранения были допущены ошибки в кол-ве 1"}));
    EXPECT_TRUE(dialogs.boxes[0].detail.contains("файл JPEG повреждён (Corrupt JPEG data"))
        << dialogs.boxes[0].detail.toStdString();
    EXPECT_EQ(dialogs.boxes[1].detail, QString());
    EXPECT_FALSE(QFile::exists(box.file("damaged_.jpg")));

    dialogs.boxes.clear();
    get<QCheckBox>("acceptDamagedBox")->click();
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    EXPECT_EQ(dialogs.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(dialogs.boxes[0].detail,
              "сохранено с повреждениями: 1\n" + damaged + ": Corrupt JPEG data: premature end of data segment");
    EXPECT_TRUE(QFile::exists(box.file("damaged_.jpg")));

    // The next run starts its count afresh.
    dialogs.boxes.clear();
    get<QPushButton>("clearListButton")->click();
    w.addFiles(QStringList{good});
    waitIdle();
    w.startOrStopClicked();
    waitIdle();
    ASSERT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    EXPECT_EQ(dialogs.boxes[0].detail, QString());
}

TEST_F(BatchRun, SavesIntoTheChosenFolderWithFreeNames)
{
    MainWindow &w = start();
    const QString a = photo("x.png", 200, 100);
    const QString b = box.writeImage("sub/x.jpg", solidImage(100, 200, Qt::yellow), "JPG");
    w.addFiles(QStringList{a, b});
    waitIdle();
    const QString out = box.mkdir("out");
    saveInto(out + "/");
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    EXPECT_EQ(QImage(out + "/x.jpg").size(), QSize(64, 32));
    EXPECT_EQ(QImage(out + "/x_1.jpg").size(), QSize(32, 64));
}

TEST_F(BatchRun, ClosingDuringARunLetsItFinish)
{
    MainWindow &w = start();
    addPhotos(3);
    w.show();
    CaptionWatcher watcher(&w);
    watcher.onCaption = [&](const QString &caption) {
        if (caption.endsWith("Сохранение 0 из 3"))
            w.close();
    };
    w.startOrStopClicked();
    waitIdle();
    EXPECT_TRUE(QFile::exists(box.file("IMG_0003_.jpg")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(QFile::exists(box.file("Config.ini")));
}

TEST_F(BatchRun, SaveErrorsShowTheirReasonAndAnAnswerForAllNeverRepeatsAPhoto)
{
    struct Case {
        const char *what;
        int photos;
        bool deleteSecond; // its failure has another reason
        std::deque<BoxButton> answers;
        std::deque<bool> checks;
        int asked;    // error boxes shown
        int failures; // the count at the end
    };
    const Case cases[] = {
        {"ignore, asked each time", 4, false, {BoxIgnore, BoxIgnore, BoxIgnore, BoxIgnore}, {}, 4, 4},
        {"ignore for all", 4, false, {BoxIgnore}, {true}, 1, 4},
        // This photo is tried again as asked; for the others "for all" goes on.
        {"retry for all", 4, false, {BoxRetry}, {true}, 1, 5},
        {"another reason asks again", 3, true, {BoxIgnore, BoxIgnore}, {true, false}, 2, 3},
        {"cancel for all stops", 4, false, {BoxCancel}, {true}, 1, 1},
    };
    MainWindow &w = start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        w.clearListClicked();
        dialogs.boxes.clear();
        QStringList photos;
        for (int i = 0; i < c.photos; ++i)
            photos << photo(QString("%1/IMG_%2.JPG").arg(c.what).arg(i), 320, 240);
        w.addFiles(photos);
        waitIdle();
        if (c.deleteSecond)
            QFile::remove(photos[1]);
        const QString missing = box.file("gone") + "/";
        saveInto(missing);
        dialogs.answers = c.answers;
        dialogs.checks = c.checks;
        w.startOrStopClicked();
        waitIdle();

        QList<FakeDialogs::Box> asked;
        for (const FakeDialogs::Box &b : dialogs.boxes)
            if (b.text.startsWith("Ошибка сохранения файла "))
                asked << b;
        ASSERT_EQ(asked.size(), c.asked);
        // The box's own text stays; the engine's reason is its detail line.
        EXPECT_EQ(asked[0].text, "Ошибка сохранения файла " + missing + "IMG_0.jpg");
        EXPECT_EQ(asked[0].buttons, BoxCancel | BoxRetry | BoxIgnore);
        EXPECT_TRUE(asked[0].detail.contains("папка не существует")) << asked[0].detail.toStdString();
        EXPECT_FALSE(asked[0].checkLabel.isEmpty());
        EXPECT_EQ(dialogs.boxes.last().text,
                  "В процессе сохранения были допущены ошибки в кол-ве " + QString::number(c.failures));
        EXPECT_TRUE(dialogs.answers.empty());
    }
}
