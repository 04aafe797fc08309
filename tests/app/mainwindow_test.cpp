/*
 * Drives the main window through its widgets and slots and checks what it then shows, lists,
 * previews or writes to disk. Each fixture test begins with start(), finds controls by object
 * name, and scripts or inspects the dialogs through the fixture's dialogs member. Work that the
 * window finishes later, such as reading photos, composing the preview or a run, is followed by
 * waitIdle() before its results are checked. Photos and logos are made inside the sandbox, so the
 * tests can look at the folders afterwards for files that should or should not be there.
 */
#include "app/dialogs.h"
#include "app/mainwindow.h"
#include "app/spinfield.h"
#include "support/fixtures.h"
#include "windowfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>
#include <memory>

using namespace vindrel;
using namespace vindrel::test;

TEST_F(Window, StartsWithTitleDefaultsAndEnablingRules)
{
    MainWindow &w = start();
    EXPECT_EQ(w.windowTitle(), "Vindrel v1.2");
    EXPECT_EQ(w.settingsDir(), QDir::currentPath() + "/");
    EXPECT_EQ(w.width(), 1008);
    EXPECT_EQ(w.height(), 730);
    EXPECT_EQ(w.minimumSize(), QSize(640, 480));
    // No settings file: the stored defaults, not the designed values.
    EXPECT_EQ(spin("maxSideField")->value(), 64);
    EXPECT_EQ(spin("logoSizeField")->value(), 1);
    EXPECT_EQ(spin("marginXField")->value(), 100);
    EXPECT_EQ(spin("marginYField")->value(), 100);
    EXPECT_EQ(get<QComboBox>("cornerBox")->currentText(), "Справа сверху");
    EXPECT_TRUE(get<QRadioButton>("besideSourceButton")->isChecked());
    EXPECT_EQ(get<QLineEdit>("suffixEdit")->text(), "_");
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), "Нет");
    EXPECT_EQ(get<QPushButton>("startButton")->text(), "СТАРТ");
    EXPECT_TRUE(get<QLineEdit>("suffixEdit")->isEnabled());
    EXPECT_FALSE(get<QLineEdit>("outputFolderEdit")->isEnabled());
    EXPECT_FALSE(get<QPushButton>("chooseOutputFolderButton")->isEnabled());
    // A missing settings file is an ordinary first start, so no message may appear.
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}

TEST_F(Window, RadioButtonsSwitchTheOutputControls)
{
    MainWindow &w = start();
    get<QRadioButton>("toFolderButton")->click();
    EXPECT_FALSE(get<QLineEdit>("suffixEdit")->isEnabled());
    EXPECT_TRUE(get<QLineEdit>("outputFolderEdit")->isEnabled());
    EXPECT_TRUE(get<QPushButton>("chooseOutputFolderButton")->isEnabled());
    get<QRadioButton>("besideSourceButton")->click();
    EXPECT_TRUE(get<QLineEdit>("suffixEdit")->isEnabled());
    EXPECT_FALSE(get<QLineEdit>("outputFolderEdit")->isEnabled());

    // enableControls locks the list, the groups and the three list buttons, never "СТАРТ".
    w.enableControls(false);
    for (const char *name : {"photoList", "stampTabBar", "logoGroup", "textGroup", "resizeGroup", "saveGroup",
                             "addFolderButton", "clearListButton", "addFilesButton"})
        EXPECT_FALSE(get<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(get<QWidget>("startButton")->isEnabled());
    // isEnabled() also counts the parents, so the field reads as disabled while its group is
    // locked, although its own radio button is still chosen.
    EXPECT_FALSE(get<QWidget>("suffixEdit")->isEnabled());
    w.enableControls(true);
    for (const char *name : {"photoList", "stampTabBar", "logoGroup", "textGroup", "resizeGroup", "saveGroup",
                             "addFolderButton", "clearListButton", "addFilesButton"})
        EXPECT_TRUE(get<QWidget>(name)->isEnabled()) << name;
    // The rule of the radio buttons still holds inside the unlocked group.
    EXPECT_TRUE(get<QWidget>("suffixEdit")->isEnabled());
    EXPECT_FALSE(get<QWidget>("chooseOutputFolderButton")->isEnabled());
}

TEST_F(Window, EmptySuffixBecomesUnderscore)
{
    MainWindow &w = start();
    auto *suffix = get<QLineEdit>("suffixEdit");
    suffix->clear();
    // Clearing the text from code does not end the editing, so the slot is called by hand.
    w.suffixEdited();
    EXPECT_EQ(suffix->text(), "_");
    // A single space counts as a suffix: the text is not trimmed before the check for emptiness.
    suffix->setText(" ");
    w.suffixEdited();
    EXPECT_EQ(suffix->text(), " ");
}

TEST_F(Window, EnterInTheSuffixFieldKeepsItEmptyUntilTheFocusLeaves)
{
    MainWindow &w = start();
    w.show();
    // A widget has the focus only inside the active window. Without this the hasFocus() check
    // fails, and the later move of the focus would tell nothing.
    QApplication::setActiveWindow(&w);
    auto *suffix = get<QLineEdit>("suffixEdit");
    suffix->setFocus();
    ASSERT_TRUE(suffix->hasFocus());
    suffix->clear();
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, "\r");
        // sendEvent() delivers the key before it returns, so the text can be checked at once.
        QApplication::sendEvent(suffix, &press);
        EXPECT_EQ(suffix->text(), "") << key;
    }
    spin("maxSideField")->setFocus();
    EXPECT_EQ(suffix->text(), "_");
}

TEST_F(Window, ASuffixIsANameNeverAPath)
{
    MainWindow &w = start();
    w.addFiles(QStringList{photo("in/IMG_0001.JPG")});
    waitIdle();
    auto *suffix = get<QLineEdit>("suffixEdit");
    // The first suffix would lead to another folder; the second holds a NUL, which would cut the
    // name short wherever it is passed on as a C string.
    for (const QString &refused : {QStringLiteral("/../escaped"), QStringLiteral("a") + QChar(0) + u'b'}) {
        SCOPED_TRACE(refused.toStdString());
        // The counts below start from zero for each suffix: one box after leaving the field, two
        // after pressing start.
        dialogs.boxes.clear();
        // Typed and left: refused with a message, and the suffix before it is back.
        suffix->setText(refused);
        w.suffixEdited();
        EXPECT_EQ(suffix->text(), "_");
        ASSERT_EQ(dialogs.boxes.size(), 1);
        EXPECT_EQ(dialogs.boxes[0].kind, BoxKind::Error);
        EXPECT_TRUE(dialogs.boxes[0].text.contains("«/» и NUL")) << dialogs.boxes[0].text.toStdString();
        // Typed, and "СТАРТ" pressed before the field is left: no run.
        suffix->setText(refused);
        // The field still holds the refused text here, since suffixEdited() has not run for it.
        // The start has to check the suffix itself, and it answers with one more box.
        w.startOrStopClicked();
        waitIdle();
        EXPECT_EQ(dialogs.boxes.size(), 2);
        EXPECT_FALSE(dialogs.texts().contains("Выполнено."));
    }
    // Nothing was saved, inside the photo's folder or out of it.
    EXPECT_EQ(QDir(box.file("in")).entryList(QDir::Files), QStringList({"IMG_0001.JPG"}));
    EXPECT_TRUE(QDir(box.path()).entryList({"escaped*"}, QDir::Files).isEmpty());
    // Dots and spaces are a name like any other.
    suffix->setText("-web ..");
    w.suffixEdited();
    w.startOrStopClicked();
    waitIdle();
    // The name is "IMG_0001", the suffix "-web .." and ".jpg" put together, so the third dot
    // belongs to the extension. The extension comes out in lower case although the source ends in
    // ".JPG".
    EXPECT_TRUE(QFile::exists(box.file("in/IMG_0001-web ...jpg")));
}

TEST_F(Window, OutputFolderPicker)
{
    MainWindow &w = start();
    // The first call is answered as cancelled and must leave the field as it was; the second gives
    // a folder, which is shown with a slash added at its end.
    dialogs.folders = {std::nullopt, QString(box.path() + "/out")};
    w.chooseOutputFolderClicked();
    EXPECT_EQ(get<QLineEdit>("outputFolderEdit")->text(), "");
    w.chooseOutputFolderClicked();
    EXPECT_EQ(dialogs.lastFolderTitle, "Выбор папки с изображениями");
    EXPECT_EQ(get<QLineEdit>("outputFolderEdit")->text(), box.path() + "/out/");
}

TEST_F(Window, ErrorHandlerAddsAFullStopAfterLettersDigitsAndColons)
{
    struct Case {
        QString message, shown;
    };
    // Of the endings listed, a letter, a digit, a colon and also a question mark get a full stop.
    // A full stop, exclamation mark, comma, hyphen, bracket or space is left alone, and an empty
    // message stays empty.
    const Case cases[] = {{"Файл не найден", "Файл не найден."},
                          {"code 42", "code 42."},
                          {"why?", "why?."},
                          {"list:", "list:."},
                          {"done.", "done."},
                          {"stop!", "stop!"},
                          {"a,", "a,"},
                          {"x-", "x-"},
                          {"(a)", "(a)"},
                          {"space ", "space "},
                          {"", ""}};
    MainWindow &w = start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(withFullStop(c.message), c.shown);
    }
    w.showError("Unable to write to /x");
    ASSERT_EQ(dialogs.boxes.size(), 1);
    // The caption is the window's title, not the name of the box's kind, and the text has gone
    // through the same full stop rule as above.
    EXPECT_EQ(dialogs.boxes[0].caption, "Vindrel v1.2");
    EXPECT_EQ(dialogs.boxes[0].text, "Unable to write to /x.");
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxOk);
}

TEST(MessageBox, CaptionsAndDefaultButtons)
{
    EXPECT_EQ(captionOf(BoxKind::Warning), "Warning");
    EXPECT_EQ(captionOf(BoxKind::Error), "Error");
    EXPECT_EQ(captionOf(BoxKind::Information), "Information");
    EXPECT_EQ(defaultButtonOf(BoxOk), BoxOk);
    // Retry is preferred to Cancel and Ignore, and OK to Cancel; Cancel is the default when it
    // stands alone. FakeDialogs gives these same answers when its script is empty.
    EXPECT_EQ(defaultButtonOf(BoxCancel | BoxRetry | BoxIgnore), BoxRetry);
    EXPECT_EQ(defaultButtonOf(BoxCancel), BoxCancel);
    EXPECT_EQ(defaultButtonOf(BoxOk | BoxCancel), BoxOk);
    // The input alternates labels and patterns between the bars, so these four parts make two Qt
    // filters. Each pattern is given in both cases, as "*.jpg *.JPG", so that a name in capitals
    // is matched where case counts.
    EXPECT_EQ(qtNameFilters("All|*.bmp;*.jpg|*.bmp|*.bmp"), "All (*.bmp *.BMP *.jpg *.JPG);;*.bmp (*.bmp *.BMP)");
}

TEST_F(Window, AddFilesKeepsPhotosThatPassAndPreviewsTheLast)
{
    MainWindow &w = start();
    const QString a = photo("a.jpg");
    const QString b = photo("b.png", 64, 64);
    // One pixel short of the 64 that b.png has, to pin the smallest width accepted.
    const QString narrow = photo("narrow.jpg", 63, 200);
    const QString text = box.write("notes.jpg", "hello");
    const QString folder = box.mkdir("folder.jpg");
    // Seven paths, two kept: the narrow photo, the text named as a photo, the folder, the repeated
    // a.jpg and the missing file are dropped without a message.
    w.addFiles(QStringList{a, narrow, text, folder, b, a, box.file("missing.jpg")});
    waitIdle();
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(listedPaths(), QStringList({a, b}));
    // Rows count from zero, so this is b, the last photo that was kept.
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), b);
    EXPECT_EQ(w.previewPicture().width, 64); // maximum side 64 after a first start
    EXPECT_TRUE(dialogs.boxes.isEmpty());

    // Adding nothing new composes the current selection again.
    list()->setCurrentRow(0);
    // The other overload takes the paths as one text, split at line ends of different kinds. Here
    // a is listed already and narrow is refused, so the list stays at two and the chosen row, 0,
    // is previewed again.
    w.addFiles(QString(a + "\r\n" + narrow + "\r" + "\n"));
    waitIdle();
    EXPECT_EQ(list()->count(), 2);
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), a);

    // On this platform names differ by letter case are different files.
    const QString upper = photo("A.jpg");
    w.addFiles(QStringList{upper});
    waitIdle();
    EXPECT_EQ(list()->count(), 3);

    // Clearing empties the list and the preview, and keeps the settings.
    w.clearListClicked();
    // There is no waitIdle() before these checks: the list and the preview must be empty as soon
    // as the call returns.
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(w.previewPicture().isEmpty());
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), "Нет");
    EXPECT_EQ(spin("maxSideField")->value(), 64);
}

TEST_F(Window, FileDialogAddsWithItsFilter)
{
    MainWindow &w = start();
    const QString a = photo("one.jpg"), b = photo("two.jpg");
    dialogs.pictures = {QStringList{a, b}};
    w.addFilesClicked();
    waitIdle();
    EXPECT_EQ(dialogs.lastPictureTitle, "Выбор изображения логотипа");
    // Labels and patterns alternate in this text, the form that qtNameFilters() turns into Qt's
    // own.
    EXPECT_EQ(dialogs.lastPictureFilter, "All|*.bmp;*.jpg;*.jpe;*.jpeg;*.heic;*.heif;*.avif;*.webp|*.jpg|*.jpg;*.jpe;*."
                                         "jpeg|*.bmp|*.bmp|HEIC, AVIF, WebP|*.heic;*.heif;*.avif;*.webp");
    EXPECT_TRUE(dialogs.lastPictureMultiple);
    EXPECT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->currentRow(), 1);
}

TEST_F(Window, DoubleClickComposesWithTheLogo)
{
    MainWindow &w = start();
    const QString p = photo("p.png", 400, 300, Qt::white);
    const QString logo = box.writeImage("logo.bmp", solidImage(40, 20, Qt::red), "BMP");
    // The limit equals the photo's longer side, so the photo is not scaled and the pixels checked
    // below have the same coordinates as in the source.
    spin("maxSideField")->setValue(400);
    // Ten percent of 400 x 300 is the 40 x 30 box. With both margins at zero and the first corner
    // chosen it starts at pixel (0, 0).
    spin("logoSizeField")->setValue(10);
    spin("marginXField")->setValue(0);
    spin("marginYField")->setValue(0);
    get<QComboBox>("cornerBox")->setCurrentIndex(0);
    dialogs.pictures = {QStringList{logo}};
    w.chooseLogoClicked();
    waitIdle();
    EXPECT_EQ(get<QLineEdit>("logoPathEdit")->text(), logo);
    ASSERT_TRUE(w.logo().isPresent());
    w.addFiles(QStringList{p});
    waitIdle();
    const RgbImage &picture = w.previewPicture();
    ASSERT_EQ(picture.width, 400);
    // A 40 x 30 box at the top left holds a 40 x 20 red stamp.
    EXPECT_EQ(picture.at(0, 0)[0], 255);
    // Red and white both have 255 in the first channel, so the second tells them apart: 0 on the
    // stamp, 255 on the bare photo. Pixel (39, 19) is the stamp's last, while (40, 0) and (0, 20)
    // are the first ones beside and below it.
    EXPECT_EQ(picture.at(0, 0)[1], 0);
    EXPECT_EQ(picture.at(39, 19)[1], 0);
    EXPECT_EQ(picture.at(40, 0)[1], 255);
    EXPECT_EQ(picture.at(0, 20)[1], 255);

    // A damaged logo keeps the old one in use, with the new path shown.
    const QString broken = box.write("broken.png", "not a png");
    dialogs.pictures = {QStringList{broken}};
    w.chooseLogoClicked();
    waitIdle();
    EXPECT_EQ(get<QLineEdit>("logoPathEdit")->text(), broken);
    EXPECT_TRUE(w.logo().isPresent());

    // Removing the logo composes the photo alone.
    w.removeLogoClicked();
    EXPECT_EQ(get<QLineEdit>("logoPathEdit")->text(), "");
    w.photoDoubleClicked();
    waitIdle();
    EXPECT_EQ(w.previewPicture().at(0, 0)[1], 255);

    // An entry that can no longer be read shows the error box on double-click.
    QFile::remove(p);
    // The list's own signal is sent here instead of calling the slot, so the connection between
    // them is tested too.
    Q_EMIT list()->itemDoubleClicked(list()->currentItem());
    waitIdle();
    // Exactly one box in the whole test also shows that the damaged logo above was passed over
    // without a message.
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(p));
    // The picture composed earlier must not stay on show for a photo that failed.
    EXPECT_TRUE(w.previewPicture().isEmpty());
}
