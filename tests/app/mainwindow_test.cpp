#include "app/dialogs.h"
#include "app/mainwindow.h"
#include "app/spinedit.h"
#include "windowfixture.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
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
    TMF &w = start();
    EXPECT_EQ(w.windowTitle(), "Vindrel v1.2");
    EXPECT_EQ(w.settingsDir(), QDir::currentPath() + "/");
    EXPECT_EQ(w.width(), 1008);
    EXPECT_EQ(w.height(), 730);
    EXPECT_EQ(w.minimumSize(), QSize(640, 480));
    // No settings file: the stored defaults, not the designed values.
    EXPECT_EQ(spin("SpinEdit4")->value(), 64);
    EXPECT_EQ(spin("SpinEdit3")->value(), 1);
    EXPECT_EQ(spin("SpinEdit1")->value(), 100);
    EXPECT_EQ(spin("SpinEdit2")->value(), 100);
    EXPECT_EQ(get<QComboBox>("ComboBox1")->currentText(), "Справа сверху");
    EXPECT_TRUE(get<QRadioButton>("RadioButton1")->isChecked());
    EXPECT_EQ(get<QLineEdit>("edPrefix")->text(), "_");
    EXPECT_EQ(get<QGroupBox>("GroupBox4")->title(), "Нет");
    EXPECT_EQ(get<QPushButton>("Button5")->text(), "СТАРТ");
    EXPECT_TRUE(get<QLineEdit>("edPrefix")->isEnabled());
    EXPECT_FALSE(get<QLineEdit>("Edit2")->isEnabled());
    EXPECT_FALSE(get<QPushButton>("Button4")->isEnabled());
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}

TEST_F(Window, RadioButtonsSwitchTheOutputControls)
{
    TMF &w = start();
    get<QRadioButton>("RadioButton2")->click();
    EXPECT_FALSE(get<QLineEdit>("edPrefix")->isEnabled());
    EXPECT_TRUE(get<QLineEdit>("Edit2")->isEnabled());
    EXPECT_TRUE(get<QPushButton>("Button4")->isEnabled());
    get<QRadioButton>("RadioButton1")->click();
    EXPECT_TRUE(get<QLineEdit>("edPrefix")->isEnabled());
    EXPECT_FALSE(get<QLineEdit>("Edit2")->isEnabled());

    // EnableAll locks the list, the groups and the three list buttons, never "СТАРТ".
    w.EnableAll(false);
    for (const char *name : {"lbFiles", "GroupBox1", "GroupBox2", "GroupBox3", "Button1", "Button2", "Button7"})
        EXPECT_FALSE(get<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(get<QWidget>("Button5")->isEnabled());
    EXPECT_FALSE(get<QWidget>("edPrefix")->isEnabled());
    w.EnableAll(true);
    for (const char *name : {"lbFiles", "GroupBox1", "GroupBox2", "GroupBox3", "Button1", "Button2", "Button7"})
        EXPECT_TRUE(get<QWidget>(name)->isEnabled()) << name;
    // The rule of the radio buttons still holds inside the unlocked group.
    EXPECT_TRUE(get<QWidget>("edPrefix")->isEnabled());
    EXPECT_FALSE(get<QWidget>("Button4")->isEnabled());
}

TEST_F(Window, EmptySuffixBecomesUnderscore)
{
    TMF &w = start();
    auto *prefix = get<QLineEdit>("edPrefix");
    prefix->clear();
    w.edPrefixExit();
    EXPECT_EQ(prefix->text(), "_");
    prefix->setText(" ");
    w.edPrefixExit();
    EXPECT_EQ(prefix->text(), " ");
}

TEST_F(Window, EnterInTheSuffixFieldKeepsItEmptyUntilTheFocusLeaves)
{
    TMF &w = start();
    w.show();
    QApplication::setActiveWindow(&w);
    auto *prefix = get<QLineEdit>("edPrefix");
    prefix->setFocus();
    ASSERT_TRUE(prefix->hasFocus());
    prefix->clear();
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, "\r");
        QApplication::sendEvent(prefix, &press);
        EXPECT_EQ(prefix->text(), "") << key;
    }
    spin("SpinEdit4")->setFocus();
    EXPECT_EQ(prefix->text(), "_");
}

TEST_F(Window, OutputFolderPicker)
{
    TMF &w = start();
    dialogs.folders = {std::nullopt, QString(box.path() + "/out")};
    w.Button4Click();
    EXPECT_EQ(get<QLineEdit>("Edit2")->text(), "");
    w.Button4Click();
    EXPECT_EQ(dialogs.lastFolderTitle, "Выбор папки с изображениями");
    EXPECT_EQ(get<QLineEdit>("Edit2")->text(), box.path() + "/out/");
}

TEST_F(Window, ErrorHandlerAddsAFullStopAfterLettersDigitsAndColons)
{
    struct Case {
        QString message, shown;
    };
    const Case cases[] = {{"Файл не найден", "Файл не найден."}, {"code 42", "code 42."}, {"why?", "why?."},
                          {"list:", "list:."},                   {"done.", "done."},     {"stop!", "stop!"},
                          {"a,", "a,"},                          {"x-", "x-"},           {"(a)", "(a)"},
                          {"space ", "space "},                  {"", ""}};
    TMF &w = start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(WithFullStop(c.message), c.shown);
    }
    w.ShowError("Unable to write to /x");
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].caption, "Vindrel v1.2");
    EXPECT_EQ(dialogs.boxes[0].text, "Unable to write to /x.");
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxOk);
}

TEST(MessageBox, CaptionsAndDefaultButtons)
{
    EXPECT_EQ(CaptionOf(BoxKind::Warning), "Warning");
    EXPECT_EQ(CaptionOf(BoxKind::Error), "Error");
    EXPECT_EQ(CaptionOf(BoxKind::Information), "Information");
    EXPECT_EQ(DefaultButtonOf(BoxOk), BoxOk);
    EXPECT_EQ(DefaultButtonOf(BoxCancel | BoxRetry | BoxIgnore), BoxRetry);
    EXPECT_EQ(DefaultButtonOf(BoxCancel), BoxCancel);
    EXPECT_EQ(DefaultButtonOf(BoxOk | BoxCancel), BoxOk);
    EXPECT_EQ(QtNameFilters("All|*.bmp;*.jpg|*.bmp|*.bmp"), "All (*.bmp *.BMP *.jpg *.JPG);;*.bmp (*.bmp *.BMP)");
}

TEST_F(Window, AddFilesKeepsPhotosThatPassAndPreviewsTheLast)
{
    TMF &w = start();
    const QString a = photo("a.jpg");
    const QString b = photo("b.png", 64, 64);
    const QString narrow = photo("narrow.jpg", 63, 200);
    const QString text = box.write("notes.jpg", "hello");
    const QString folder = box.mkdir("folder.jpg");
    w.AddFiles(QStringList{a, narrow, text, folder, b, a, box.file("missing.jpg")});
    waitIdle();
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->item(0)->text(), a);
    EXPECT_EQ(list()->item(1)->text(), b);
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(get<QGroupBox>("GroupBox4")->title(), b);
    EXPECT_EQ(w.previewPicture().width, 64);  // maximum side 64 after a first start
    EXPECT_TRUE(dialogs.boxes.isEmpty());

    // Adding nothing new composes the current selection again.
    list()->setCurrentRow(0);
    w.AddFiles(QString(a + "\r\n" + narrow + "\r" + "\n"));
    waitIdle();
    EXPECT_EQ(list()->count(), 2);
    EXPECT_EQ(get<QGroupBox>("GroupBox4")->title(), a);

    // On this platform names differ by letter case are different files.
    const QString upper = photo("A.jpg");
    w.AddFiles(QStringList{upper});
    waitIdle();
    EXPECT_EQ(list()->count(), 3);

    // Clearing empties the list and the preview, and keeps the settings.
    w.Button2Click();
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(w.previewPicture().isEmpty());
    EXPECT_EQ(get<QGroupBox>("GroupBox4")->title(), "Нет");
    EXPECT_EQ(spin("SpinEdit4")->value(), 64);
}

TEST_F(Window, FileDialogAddsWithItsFilter)
{
    TMF &w = start();
    const QString a = photo("one.jpg"), b = photo("two.jpg");
    dialogs.pictures = {QStringList{a, b}};
    w.Button7Click();
    waitIdle();
    EXPECT_EQ(dialogs.lastPictureTitle, "Выбор изображения логотипа");
    EXPECT_EQ(dialogs.lastPictureFilter, "All|*.bmp;*.jpg;*.jpe;*.jpeg|*.jpg|*.jpg;*.jpe;*.jpeg|*.bmp|*.bmp");
    EXPECT_TRUE(dialogs.lastPictureMultiple);
    EXPECT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->currentRow(), 1);
}

TEST_F(Window, DoubleClickComposesWithTheLogo)
{
    TMF &w = start();
    const QString p = photo("p.png", 400, 300, Qt::white);
    const QString logo = box.writeImage("logo.bmp", solidImage(40, 20, Qt::red), "BMP");
    spin("SpinEdit4")->setValue(400);
    spin("SpinEdit3")->setValue(10);
    spin("SpinEdit1")->setValue(0);
    spin("SpinEdit2")->setValue(0);
    get<QComboBox>("ComboBox1")->setCurrentIndex(0);
    dialogs.pictures = {QStringList{logo}};
    w.Button3Click();
    waitIdle();
    EXPECT_EQ(get<QLineEdit>("Edit1")->text(), logo);
    ASSERT_TRUE(w.logo().isPresent());
    w.AddFiles(QStringList{p});
    waitIdle();
    const RgbImage &picture = w.previewPicture();
    ASSERT_EQ(picture.width, 400);
    // A 40 x 30 box at the top left holds a 40 x 20 red stamp.
    EXPECT_EQ(picture.at(0, 0)[0], 255);
    EXPECT_EQ(picture.at(0, 0)[1], 0);
    EXPECT_EQ(picture.at(39, 19)[1], 0);
    EXPECT_EQ(picture.at(40, 0)[1], 255);
    EXPECT_EQ(picture.at(0, 20)[1], 255);

    // A damaged logo keeps the old one in use, with the new path shown.
    const QString broken = box.write("broken.png", "not a png");
    dialogs.pictures = {QStringList{broken}};
    w.Button3Click();
    waitIdle();
    EXPECT_EQ(get<QLineEdit>("Edit1")->text(), broken);
    EXPECT_TRUE(w.logo().isPresent());

    // Removing the logo composes the photo alone.
    w.Button6Click();
    EXPECT_EQ(get<QLineEdit>("Edit1")->text(), "");
    w.lbFilesDblClick();
    waitIdle();
    EXPECT_EQ(w.previewPicture().at(0, 0)[1], 255);

    // An entry that can no longer be read shows the error box on double-click.
    QFile::remove(p);
    Q_EMIT list()->itemDoubleClicked(list()->currentItem());
    waitIdle();
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(p));
    EXPECT_TRUE(w.previewPicture().isEmpty());
}
