/*
 * Checks that the settings survive the way from Config.ini to the window's fields and back. A test
 * writes the file before start(), which reads it, changes fields, and closes the window, which
 * saves; the text of the file is then compared. A second start() in the same test stands for a
 * restart of the program and sees what the first window left. Some tests also follow the effect of
 * a setting on the logo or the preview.
 */
#include "windowfixture.h"

#include "base/filesystem.h"
#include "support/damagedjpeg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include <cerrno>

using namespace vindrel;
using namespace vindrel::test;

namespace {

class WindowSettings : public Window {
protected:
    void writeConfig(const QByteArray &text) { box.write("Config.ini", text); }
    QString config()
    {
        QFile f(box.file("Config.ini"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // Closing saves the settings and must come before the window is destroyed. Afterwards window
    // is null until the next start(), so a test then has only the file to look at.
    void closeWindow()
    {
        window->close();
        window.reset();
    }
};

} // namespace

TEST_F(WindowSettings, StoredValuesShowClampedAndSaveBack)
{
    struct Case {
        const char *stored;
        // A corner of -1 means that the box has no entry selected.
        int side, zoom, marginX, corner;
        bool beside;
        const char *savedPosition;
    };
    // The first case goes beyond the limits: side 10 is raised to 64, zoom 250 lowered to 100,
    // margin -20 kept, and position 7 selects nothing and is saved as -1. The second has section
    // and key names in another case and hexadecimal numbers: $100 is 256 and x10 is 16. In the
    // third, the unreadable position abc falls back to 1, and the keys left out give side 64, zoom
    // 1 and margin 100. For SelfPath, both 2 and true count as beside the source, 0 does not.
    const Case cases[] = {
        {"[Resize]\nWidthHeight=10\n[Logo]\nPosition=7\nZoom=250\nMarginX=-20\n[Save]\nSelfPath=2\n", 64, 100, -20, -1,
         true, "Position=-1"},
        {"[resize]\nwidthheight=$100\n[LOGO]\nposition=3\nzoom=x10\n[Save]\nSelfPath=0\n", 256, 16, 100, 3, false,
         "Position=3"},
        {"[Save]\nSelfPath=true\n[Logo]\nPosition=abc\n", 64, 1, 100, 1, true, "Position=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        writeConfig(c.stored);
        start();
        EXPECT_EQ(spin("maxSideField")->value(), c.side);
        EXPECT_EQ(spin("logoSizeField")->value(), c.zoom);
        EXPECT_EQ(spin("marginXField")->value(), c.marginX);
        EXPECT_EQ(get<QComboBox>("cornerBox")->currentIndex(), c.corner);
        EXPECT_EQ(get<QRadioButton>("besideSourceButton")->isChecked(), c.beside);
        closeWindow();
        EXPECT_TRUE(config().contains(c.savedPosition)) << config().toStdString();
    }
}

TEST_F(WindowSettings, FirstStartWritesAllTenKeysAndATypedValueSurvivesOneRestart)
{
    start();
    get<QLineEdit>("suffixEdit")->setText("-web");
    spin("maxSideField")->setText("9000"); // typed, still in the field when the window closes
    closeWindow();
    const QString text = config();
    for (const char *key :
         {"[Open]", "LastPathDir=", "LastPathSave=", "[Resize]", "WidthHeight=9000", "[Logo]",
          "FileName=", "Position=1", "Zoom=1", "MarginX=100", "MarginY=100", "[Save]", "SelfPath=1", "Path="})
        EXPECT_TRUE(text.contains(key)) << key;
    EXPECT_FALSE(text.contains("-web")); // the suffix is not a setting

    // The file holds 9000 as typed; the limit is applied on reading, so the field now shows 8000.
    // The suffix is back at its default.
    start();
    EXPECT_EQ(spin("maxSideField")->value(), 8000);
    EXPECT_EQ(get<QLineEdit>("suffixEdit")->text(), "_");
}

TEST_F(WindowSettings, StoredLogoIsLoadedAtStartAndAMissingOneLeavesItsPath)
{
    const QString logo = box.writeImage("logo.bmp", solidImage(30, 20, Qt::red), "BMP");
    writeConfig(("[Logo]\nFileName=" + logo + "\n").toUtf8());
    start();
    EXPECT_TRUE(window->logo().isPresent());
    EXPECT_EQ(get<QLineEdit>("logoPathEdit")->text(), logo);
    closeWindow();

    // A logo that can't be loaded is no reason for an error box at start, and its path stays in
    // the field.
    writeConfig("[Logo]\nFileName=/no/such/logo.png\n");
    start();
    EXPECT_FALSE(window->logo().isPresent());
    EXPECT_EQ(get<QLineEdit>("logoPathEdit")->text(), "/no/such/logo.png");
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}

TEST_F(WindowSettings, SavesWhereItStartedAndReportsAFailedWrite)
{
    start();
    // Taken before the current folder changes, since the settings must go to the folder the
    // program was started in, wherever the process has moved since.
    const QString started = box.path();
    QDir::setCurrent(box.mkdir("elsewhere"));
    window->saveWindowSettings();
    EXPECT_TRUE(QFile::exists(started + "/Config.ini"));
    EXPECT_FALSE(QFile::exists(box.file("elsewhere/Config.ini")));

    // The folder is gone by the time the window closes: the error box says so.
    QDir::setCurrent(QDir::tempPath());
    // The process has left for the temporary folder first, because its current folder lay inside
    // the one removed here. With the folder gone the file can't be created, hence ENOENT in the
    // message.
    QDir(started).removeRecursively();
    window->close();
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].text, "Unable to write to " + started + "/Config.ini: " + systemErrorText(ENOENT) + ".");
    EXPECT_EQ(dialogs.boxes[0].caption, "Vindrel v1.2");
}

TEST_F(WindowSettings, ClosingSavesTheFieldThatHasTheFocusAsTyped)
{
    start();
    window->show();
    // A widget has the focus only in the active window, so without this the assertion below would
    // end the test.
    QApplication::setActiveWindow(window.get());
    SpinField *side = spin("maxSideField");
    side->setFocus();
    ASSERT_TRUE(side->hasFocus());
    side->setText("9000"); // typed; the field still has the focus
    closeWindow();
    EXPECT_TRUE(config().contains("WidthHeight=9000")) << config().toStdString();
}

// The preview shows what a run saves: nothing for a damaged photo, until
// damaged photos are kept.
TEST_F(WindowSettings, AcceptDamagedBoxLetsTheDamagedPhotoBePreviewed)
{
    start();
    auto *accept = get<QCheckBox>("acceptDamagedBox");
    ASSERT_NE(accept, nullptr);
    EXPECT_FALSE(accept->isChecked());
    EXPECT_EQ(accept->parentWidget(), get<QGroupBox>("resizeGroup"));
    // The photo is damaged in its scan data. No preview appears while the box is unticked.
    window->addFiles(QStringList{box.write("damaged.jpg", withScanByte(readFile(corpus("photos/ocelot.jpg"))))});
    waitIdle();
    EXPECT_TRUE(window->previewPicture().isEmpty());

    accept->click();
    waitIdle();
    EXPECT_FALSE(window->previewPicture().isEmpty());
    closeWindow();
    EXPECT_TRUE(config().contains("AcceptDamaged=1")) << config().toStdString();
}

TEST_F(WindowSettings, ShrinkOnlyBoxIsStoredAndThePreviewFollowsIt)
{
    box.write("Config.ini", "[Resize]\nWidthHeight=2000\nShrinkOnly=1\n");
    start();
    auto *shrinkOnly = get<QCheckBox>("shrinkOnlyBox");
    ASSERT_NE(shrinkOnly, nullptr);
    EXPECT_TRUE(shrinkOnly->isChecked());
    EXPECT_EQ(shrinkOnly->parentWidget(), get<QGroupBox>("resizeGroup"));

    window->addFiles(QStringList{corpus("photos/ocelot.jpg")});
    waitIdle();
    // The photo is smaller than the side of 2000, so with shrink-only set it keeps its own width
    // of 1046.
    EXPECT_EQ(window->previewPicture().width, 1046);

    // Unticked, the preview is composed again at once, enlarged as a run would save it.
    shrinkOnly->click();
    waitIdle();
    EXPECT_EQ(window->previewPicture().width, 2000);

    closeWindow();
    // The setting switched off is left out of the file altogether, not written as 0.
    EXPECT_FALSE(config().contains("ShrinkOnly"));
}
