#include "windowfixture.h"

#include "support/damagedjpeg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include "app/pictureview.h"
#include "settings/settingsfile.h"

using namespace vindrel;
using namespace vindrel::test;

namespace {

// Records every caption the window shows, and can act when one appears.
class CaptionWatcher : public QObject {
public:
    // The filter is not owned by the window; Qt drops it by itself when the watcher is destroyed,
    // so a watcher may live on the test's stack.
    explicit CaptionWatcher(QWidget *window) : mWindow(window) { window->installEventFilter(this); }
    QStringList captions;
    std::function<void(const QString &)> onCaption;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends this event after the title has changed, so windowTitle() already returns the
        // new caption.
        if (event->type() == QEvent::WindowTitleChange) {
            captions << mWindow->windowTitle();
            // The callback runs inside the window's own title change, so whatever it clicks or
            // closes happens in the middle of the run.
            if (onCaption)
                onCaption(mWindow->windowTitle());
        }
        // Returning false lets the window handle the event as usual.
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
        // The zeros are fixed text, so names keep four digits only up to a count of 9: i = 0 gives
        // IMG_0001.JPG.
        for (int i = 0; i < count; ++i)
            photos << photo(QString("IMG_000%1.JPG").arg(i + 1), 320, 240);
        window->addFiles(photos);
        waitIdle();
        return photos;
    }
    void saveInto(const QString &folder)
    {
        // The radio button comes first because it selects folder mode and enables the field. The
        // folder is used as a plain prefix of the file name, so callers end it with a slash.
        get<QRadioButton>("toFolderButton")->click();
        get<QLineEdit>("outputFolderEdit")->setText(folder);
    }
};

} // namespace

TEST_F(BatchRun, SavesEveryPhotoAndCountsInTheCaption)
{
    MainWindow &w = start();
    addPhotos(3);
    // Created after the photos are added, so the list holds captions of the run alone.
    CaptionWatcher watcher(&w);
    bool lockedDuringRun = false;
    watcher.onCaption = [&](const QString &) {
        // Overwritten at every caption, so the value checked is the one from the last caption: the
        // controls must still be locked when the plain title comes back.
        lockedDuringRun = !get<QWidget>("photoList")->isEnabled() && get<QPushButton>("startButton")->text() == "СТОП";
    };
    w.startOrStopClicked();
    waitIdle();
    // The number counts finished photos, so it goes 0, 1, 2 and the plain title follows in place
    // of "3 из 3".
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
    // IMG_0001_.jpg is taken by now, so "_1" is added to the base name IMG_0001_, which gives the
    // double underscore.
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
    // With no photos there is nothing to fail, and the run still reports that it is done.
    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
}

TEST_F(BatchRun, StopDuringTheSecondOfFiveSavesItThenStops)
{
    MainWindow &w = start();
    addPhotos(5);
    CaptionWatcher watcher(&w);
    watcher.onCaption = [&](const QString &caption) {
        // "1 из 5" appears once the first photo is saved and the second is under way. The click
        // stops the run only after that second photo, so file 2 exists and file 3 does not.
        if (caption.endsWith("Сохранение 1 из 5"))
            get<QPushButton>("startButton")->click();
    };
    w.startOrStopClicked();
    waitIdle();
    EXPECT_TRUE(QFile::exists(box.file("IMG_0002_.jpg")));
    EXPECT_FALSE(QFile::exists(box.file("IMG_0003_.jpg")));
    // Must be an ASSERT, since the next lines index the first box.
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
                           "Ошибка сохранения файла " + missing + "IMG_0002.jpg", "Прервано пользователем."}));
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxCancel | BoxRetry | BoxIgnore);
    // The report names the two photos that were not saved, each once.
    ASSERT_EQ(dialogs.reports.size(), 1);
    EXPECT_EQ(dialogs.reports[0].text, "Не сохранено фото: 2 из 3.");
    ASSERT_EQ(dialogs.reports[0].problems.size(), 2);
    EXPECT_EQ(dialogs.reports[0].problems[0].photo, box.file("IMG_0001.JPG"));
    EXPECT_EQ(dialogs.reports[0].problems[1].photo, box.file("IMG_0002.JPG"));
    EXPECT_EQ(dialogs.reports[0].problems[0].reason, "Не удалось создать файл: папка не существует");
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
    EXPECT_EQ(dialogs.texts(), QStringList({"Ошибка сохранения файла IMG_0001", "Ошибка сохранения файла IMG_0002"}));
    ASSERT_EQ(dialogs.reports.size(), 1);
    EXPECT_EQ(dialogs.reports[0].text, "Не сохранено фото: 2 из 2.");
    ASSERT_EQ(dialogs.reports[0].problems.size(), 2);
    EXPECT_EQ(dialogs.reports[0].problems[1].reason, "Папка для сохранения не выбрана");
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
    EXPECT_EQ(dialogs.texts(), QStringList({"Ошибка сохранения файла " + box.file("IMG_0002_")}));
    // The reason is the user's language throughout, the system's too.
    EXPECT_EQ(dialogs.boxes[0].detail, "Не удалось прочитать фотографию " + photos[1] + ": файл или папка не найдены");
    ASSERT_EQ(dialogs.reports.size(), 1);
    ASSERT_EQ(dialogs.reports[0].problems.size(), 1);
    EXPECT_EQ(dialogs.reports[0].problems[0].photo, photos[1]);
    EXPECT_EQ(dialogs.reports[0].problems[0].reason, "Не удалось прочитать фотографию: файл или папка не найдены");
    EXPECT_TRUE(QFile::exists(box.file("IMG_0001_.jpg")));
    EXPECT_TRUE(QFile::exists(box.file("IMG_0003_.jpg")));
}

// A damaged photo is a failure like any other; with "Сохранять повреждённые
// фото" ticked it is saved, and the run's report counts and names it.
TEST_F(BatchRun, DamagedPhotosFailUnlessKeptAndThenTheReportNamesThem)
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
    EXPECT_EQ(dialogs.texts(), QStringList({"Ошибка сохранения файла " + box.file("damaged_")}));
    EXPECT_TRUE(dialogs.boxes[0].detail.contains("файл JPEG повреждён (Corrupt JPEG data"))
        << dialogs.boxes[0].detail.toStdString();
    ASSERT_EQ(dialogs.reports.size(), 1);
    EXPECT_EQ(dialogs.reports[0].text, "Не сохранено фото: 1 из 2.");
    ASSERT_EQ(dialogs.reports[0].problems.size(), 1);
    EXPECT_FALSE(dialogs.reports[0].problems[0].saved);
    EXPECT_FALSE(QFile::exists(box.file("damaged_.jpg")));

    dialogs.boxes.clear();
    dialogs.reports.clear();
    get<QCheckBox>("acceptDamagedBox")->click();
    w.startOrStopClicked();
    waitIdle();
    EXPECT_TRUE(dialogs.boxes.isEmpty());
    ASSERT_EQ(dialogs.reports.size(), 1);
    EXPECT_EQ(dialogs.reports[0].text, "Выполнено. Сохранено с повреждениями: 1.");
    ASSERT_EQ(dialogs.reports[0].problems.size(), 1);
    const RunProblem &warning = dialogs.reports[0].problems[0];
    EXPECT_EQ(warning.photo, damaged);
    EXPECT_TRUE(warning.saved);
    EXPECT_EQ(warning.reason, "Сохранено с повреждениями: Corrupt JPEG data: premature end of data segment");
    EXPECT_TRUE(QFile::exists(box.file("damaged_.jpg")));

    // The next run starts its report afresh.
    dialogs.reports.clear();
    get<QPushButton>("clearListButton")->click();
    w.addFiles(QStringList{good});
    waitIdle();
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    EXPECT_TRUE(dialogs.reports.isEmpty());
}

TEST_F(BatchRun, SavesIntoTheChosenFolderWithFreeNames)
{
    MainWindow &w = start();
    const QString a = photo("x.png", 200, 100);
    // Both photos want the name x.jpg in the output folder. Their different shapes show below
    // which one got the free name x_1.jpg.
    const QString b = box.writeImage("sub/x.jpg", solidImage(100, 200, Qt::yellow), "JPG");
    w.addFiles(QStringList{a, b});
    waitIdle();
    const QString out = box.mkdir("out");
    saveInto(out + "/");
    w.startOrStopClicked();
    waitIdle();
    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    // The maximum side is 64 after a first start, so 200 x 100 becomes 64 x 32 and 100 x 200
    // becomes 32 x 64.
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
        // Closes the window at the first caption, before any photo is saved; all three must still
        // be written.
        if (caption.endsWith("Сохранение 0 из 3"))
            w.close();
    };
    w.startOrStopClicked();
    waitIdle();
    EXPECT_TRUE(QFile::exists(box.file("IMG_0003_.jpg")));
    // Delivers what is still queued before the visibility is checked.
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
        int asked;  // error boxes shown
        int failed; // photos in the report at the end
    };
    const Case cases[] = {
        {"ignore, asked each time", 4, false, {BoxIgnore, BoxIgnore, BoxIgnore, BoxIgnore}, {}, 4, 4},
        {"ignore for all", 4, false, {BoxIgnore}, {true}, 1, 4},
        // This photo is tried again as asked; for the others "for all" goes on.
        {"retry for all", 4, false, {BoxRetry}, {true}, 1, 4},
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
        // Every photo not saved is in the report, those answered "for all" too.
        ASSERT_FALSE(dialogs.reports.isEmpty());
        const RunReport &report = dialogs.reports.last();
        EXPECT_EQ(report.text, QString("Не сохранено фото: %1 из %2.").arg(c.failed).arg(c.photos));
        ASSERT_EQ(report.problems.size(), c.failed);
        for (int i = 0; i < c.failed; ++i)
            EXPECT_EQ(report.problems[i].photo, photos[i]);
        EXPECT_TRUE(dialogs.answers.empty());
    }
}

// A logo load's result reaches the window only through its event loop, so
// presses given right after the load starts all come while it is in flight.
TEST_F(BatchRun, PressesDuringALogoLoadQueueOneRunThatSaysItIsWaiting)
{
    MainWindow &w = start();
    get<QComboBox>("cornerBox")->setCurrentIndex(2);
    spin("marginXField")->setValue(0);
    spin("marginYField")->setValue(0);
    spin("logoSizeField")->setValue(50);
    addPhotos(2);
    const QString logo = box.writeImage("logo.png", solidImage(400, 400, Qt::red), "PNG");
    dialogs.pictures = {QStringList{logo}};
    w.chooseLogoClicked();
    auto *startButton = get<QPushButton>("startButton");
    w.startOrStopClicked();
    // The press shows at once that the run is coming and takes no second one.
    EXPECT_EQ(startButton->text(), "Ожидание логотипа…");
    EXPECT_FALSE(startButton->isEnabled());
    EXPECT_EQ(get<QLabel>("progressLabel")->text(), "Ожидание логотипа…");
    w.startOrStopClicked();
    startButton->click();
    waitIdle();

    EXPECT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    EXPECT_TRUE(QFile::exists(box.file("IMG_0001_.jpg")));
    EXPECT_TRUE(QFile::exists(box.file("IMG_0002_.jpg")));
    EXPECT_FALSE(QFile::exists(box.file("IMG_0001__1.jpg")));
    EXPECT_EQ(startButton->text(), "СТАРТ");
    EXPECT_TRUE(startButton->isEnabled());
    // The run waited for the logo: it is stamped (bottom right, the corner chosen).
    const QImage saved(box.file("IMG_0001_.jpg"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_GT(qRed(saved.pixel(saved.width() - 1, saved.height() - 1)), 200);
    EXPECT_LT(qGreen(saved.pixel(saved.width() - 1, saved.height() - 1)), 60);
}

TEST_F(BatchRun, RemovingTheLogoWhileItLoadsWinsInTheFieldTheStampAndTheSettings)
{
    MainWindow &w = start();
    get<QComboBox>("cornerBox")->setCurrentIndex(0);
    spin("marginXField")->setValue(0);
    spin("marginYField")->setValue(0);
    spin("logoSizeField")->setValue(50);
    addPhotos(1);
    const QString logo = box.writeImage("logo.png", solidImage(400, 400, Qt::red), "PNG");
    dialogs.pictures = {QStringList{logo}};
    w.chooseLogoClicked();
    w.startOrStopClicked();
    ASSERT_EQ(get<QPushButton>("startButton")->text(), "Ожидание логотипа…");
    // "Убрать" before the load ends: the run waits no longer.
    w.removeLogoClicked();
    EXPECT_EQ(get<QPushButton>("startButton")->text(), "СТОП");
    waitIdle();

    EXPECT_FALSE(w.logo().isPresent());
    EXPECT_EQ(get<QLineEdit>("logoPathEdit")->text(), "");
    EXPECT_TRUE(get<PictureView>("logoView")->picture().isNull());
    const QImage saved(box.file("IMG_0001_.jpg"));
    ASSERT_FALSE(saved.isNull());
    // Top left, where the stamp would be: the photo's own colour.
    EXPECT_LT(qRed(saved.pixel(2, 2)), 60);
    w.saveWindowSettings();
    EXPECT_EQ(loadSettings(box.file("Config.ini")).logoFileName, "");

    // Later a preview too is composed without it.
    w.photoDoubleClicked();
    waitIdle();
    EXPECT_LT(w.previewPicture().at(2, 2)[0], 60);
}

TEST_F(BatchRun, TheProgressBarCountsThePhotosAndTheTimesFollowThem)
{
    MainWindow &w = start();
    addPhotos(3);
    auto *bar = get<QProgressBar>("progressBar");
    auto *label = get<QLabel>("progressLabel");
    QStringList steps, times;
    CaptionWatcher watcher(&w);
    watcher.onCaption = [&](const QString &caption) {
        if (!caption.contains("Сохранение"))
            return;
        EXPECT_TRUE(bar->isVisible() || !w.isVisible());
        steps << bar->text();
        times << label->text();
    };
    w.startOrStopClicked();
    waitIdle();
    // The caption keeps its own count (zero-based); the bar says which photo of how many.
    EXPECT_EQ(watcher.captions.first(), "Vindrel v1.2 - Сохранение 0 из 3");
    EXPECT_EQ(steps, QStringList({"1 из 3", "2 из 3", "3 из 3"}));
    for (const QString &time : times)
        EXPECT_TRUE(QRegularExpression("^Прошло \\d+:\\d\\d(, осталось около \\d+:\\d\\d)?$").match(time).hasMatch())
            << time.toStdString();
    // From the second photo on, the rest is judged from those done.
    EXPECT_TRUE(times[1].contains("осталось около")) << times[1].toStdString();
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(BatchRun, TheReportListsEachFailedPhotoAndRetryingSavesExactlyThose)
{
    MainWindow &w = start();
    const QStringList photos = addPhotos(4);
    // Two photos cannot be read when the run comes to them.
    const QByteArray second = readFile(photos[1]), fourth = readFile(photos[3]);
    QFile::remove(photos[1]);
    QFile::remove(photos[3]);
    dialogs.answers = {BoxIgnore};
    dialogs.checks = {true}; // the same answer for every failure of that reason
    // Before the report is answered, the photos are back.
    dialogs.choices = {ReportChoice::RetryFailed};
    FakeDialogs *fake = &dialogs;
    CaptionWatcher watcher(&w);
    watcher.onCaption = [&](const QString &caption) {
        if (caption == "Vindrel v1.2" && fake->reports.isEmpty()) {
            box.write("IMG_0002.JPG", second);
            box.write("IMG_0004.JPG", fourth);
        }
    };
    w.startOrStopClicked();
    waitIdle();

    ASSERT_EQ(dialogs.reports.size(), 1);
    const RunReport &report = dialogs.reports[0];
    EXPECT_EQ(report.text, "Не сохранено фото: 2 из 4.");
    ASSERT_EQ(report.problems.size(), 2);
    EXPECT_EQ(report.problems[0].photo, photos[1]);
    EXPECT_EQ(report.problems[1].photo, photos[3]);
    // The second failure was never asked about, and it is in the report all the same.
    EXPECT_EQ(dialogs.texts().count("Ошибка сохранения файла " + box.file("IMG_0002_")), 1);
    EXPECT_EQ(dialogs.texts().count("Ошибка сохранения файла " + box.file("IMG_0004_")), 0);
    // "Повторить неудачные" saved the two, and only them; then the run was done.
    EXPECT_EQ(dialogs.texts().last(), "Выполнено.");
    for (const char *name : {"IMG_0001_.jpg", "IMG_0002_.jpg", "IMG_0003_.jpg", "IMG_0004_.jpg"})
        EXPECT_TRUE(QFile::exists(box.file(name))) << name;
    EXPECT_FALSE(QFile::exists(box.file("IMG_0001__1.jpg")));
    EXPECT_FALSE(QFile::exists(box.file("IMG_0003__1.jpg")));
    // The list is the whole list again.
    EXPECT_EQ(list()->count(), 4);
}

// The preview is the file: the line under it says what a run writes for the
// previewed photo, follows the file's coding, and a run's end says what it
// wrote against what it read.
TEST_F(BatchRun, ThePreviewSaysWhatItsFileIsAndTheEndWhatTheRunWrote)
{
    MainWindow &w = start();
    const QString photo =
        box.write(QStringLiteral("elephants.jpg"), readFile(corpus(QStringLiteral("photos/african_elephants.jpg"))));
    spin("maxSideField")->setValue(1000);
    w.addFiles(QStringList{photo});
    waitIdle();
    QLabel *line = get<QLabel>("previewFileLabel");
    ASSERT_NE(line, nullptr);
    const QRegularExpression shape(QStringLiteral("^Файл: (\\d+) КБ, качество (\\d+)$"));
    QRegularExpressionMatch match = shape.match(line->text());
    ASSERT_TRUE(match.hasMatch()) << line->text().toStdString();
    EXPECT_EQ(match.captured(2), "100");

    // A cap: the line follows at once, with the quality the cap takes.
    spin("maxKBField")->setText(QStringLiteral("150"));
    Q_EMIT spin("maxKBField")->editingFinished();
    waitIdle();
    match = shape.match(line->text());
    ASSERT_TRUE(match.hasMatch()) << line->text().toStdString();
    EXPECT_LE(match.captured(1).toInt(), 150);
    const int quality = match.captured(2).toInt();
    EXPECT_LT(quality, 100);

    // The run saves exactly the file the line told of.
    w.startOrStopClicked();
    waitIdle();
    const QString saved = box.file(QStringLiteral("elephants_.jpg"));
    ASSERT_TRUE(QFile::exists(saved));
    EXPECT_EQ(line->text(),
              QStringLiteral("Файл: %1 КБ, качество %2").arg((QFileInfo(saved).size() + 1023) / 1024).arg(quality));
    ASSERT_EQ(dialogs.texts(), QStringList({"Выполнено."}));
    EXPECT_EQ(dialogs.boxes[0].detail, QStringLiteral("Прочитано %1 КБ, записано %2 КБ.")
                                           .arg((QFileInfo(photo).size() + 1023) / 1024)
                                           .arg((QFileInfo(saved).size() + 1023) / 1024));

    // A cap nothing fits: the picture is shown, the line says why there will be no file.
    spin("maxKBField")->setText(QStringLiteral("3"));
    Q_EMIT spin("maxKBField")->editingFinished();
    waitIdle();
    EXPECT_EQ(line->text(), "Файл: не помещается в 3 КБ");
    EXPECT_FALSE(w.previewPicture().isEmpty());
}
