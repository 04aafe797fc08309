// The preview follows every change of the settings, stamping the fitted photo
// it keeps again when only the stamp has changed.
#include "app/windowfixture.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"
#include "settings/rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

namespace vindrel::test {
namespace {

class Preview : public Window {
protected:
    // A window showing the preview of a 600 x 400 photo, with a logo stamped at 10 %.
    void startWithPhoto(const QByteArray &extra = {}, QSize logo = {40, 20})
    {
        photoPath = photo("p.png", 600, 400, Qt::darkCyan);
        logoPath = box.writeImage("logo.png", solidImage(logo.width(), logo.height(), Qt::red), "PNG");
        box.write(kSettingsFileName, "[Resize]\nWidthHeight=300\n[Logo]\nFileName=" + logoPath.toUtf8() +
                                         "\nPosition=2\nZoom=10\nMarginX=5\nMarginY=5\n" + extra);
        start();
        window->addFiles(QStringList{photoPath});
        waitIdle();
        ASSERT_EQ(window->previewPicture().width, 300);
    }

    // What a run composes for the photo (from the file now under its name) with the window's settings.
    RgbImage composedNow() const
    {
        return composePicture(photoPath, composeSettingsFrom(window->windowSettings()), window->logo());
    }

    // Counts the previews the window puts on screen from now on.
    int *countShown()
    {
        auto count = std::make_shared<int>(0);
        counts.push_back(count);
        QObject::connect(window.get(), &MainWindow::previewShown, window.get(), [count] { ++*count; });
        return count.get();
    }

    QString photoPath;
    QString logoPath;
    std::vector<std::shared_ptr<int>> counts;
};

TEST_F(Preview, FollowsEveryChangeWithoutADoubleClick)
{
    startWithPhoto({}, {20, 40}); // a tall logo, which a box of the long side makes larger

    const struct {
        const char *what;
        std::function<void()> change;
    } changes[] = {
        {"logo size", [this] { spin("logoSizeField")->setText("25"); }},
        {"margin", [this] { spin("marginXField")->setText("-7"); }},
        {"margins in percent", [this] { get<QComboBox>("marginUnitBox")->setCurrentIndex(1); }},
        {"corner", [this] { get<QComboBox>("cornerBox")->setCurrentIndex(0); }},
        {"a middle place", [this] { get<QComboBox>("cornerBox")->setCurrentIndex(kCentre); }},
        {"side", [this] { spin("maxSideField")->setText("800"); }},
        {"shrink-only", [this] { get<QCheckBox>("shrinkOnlyBox")->click(); }},
        {"opacity", [this] { spin("logoOpacityField")->setText("40"); }},
        {"size of the long side", [this] { get<QComboBox>("logoSizeOfBox")->setCurrentIndex(1); }},
        {"a text line", [this] { get<QLineEdit>("textLineEdit")->setText("© {year} Фото"); }},
        {"its size", [this] { spin("textSizeField")->setText("8"); }},
        {"its place", [this] { get<QComboBox>("textPlaceBox")->setCurrentIndex(kTop); }},
        {"its font", [this] { get<QComboBox>("textFontBox")->setCurrentText("DejaVu Serif"); }},
        {"its opacity", [this] { spin("textOpacityField")->setText("50"); }},
        {"its margins", [this] { spin("textMarginYField")->setText("5"); }},
        {"no logo", [this] { window->removeLogoClicked(); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        const RgbImage before = window->previewPicture();
        const int *shown = countShown();
        c.change();
        waitIdle();
        EXPECT_EQ(*shown, 1);
        EXPECT_NE(window->previewPicture().pixels, before.pixels);
        EXPECT_EQ(window->previewPicture().pixels, composedNow().pixels);
    }
}

TEST_F(Preview, AChangeOfTheStampAloneIsStampedOnTheFittedPhotoKept)
{
    startWithPhoto();
    const RgbImage kept = window->previewPicture();
    // The photo changes on the disk: restamping the fitted picture does not see it, as it does
    // not decode the photo again; a change of the side does.
    const QString original = box.file("original.png");
    ASSERT_TRUE(QFile::copy(photoPath, original));
    box.writeImage("p.png", solidImage(600, 400, Qt::yellow), "PNG");

    spin("logoSizeField")->setText("30");
    waitIdle();
    ComposeSettings settings = composeSettingsFrom(window->windowSettings());
    EXPECT_EQ(window->previewPicture().pixels, composePicture(original, settings, window->logo()).pixels);
    EXPECT_NE(window->previewPicture().pixels, kept.pixels);

    spin("maxSideField")->setText("200");
    waitIdle();
    EXPECT_EQ(window->previewPicture().width, 200);
    EXPECT_EQ(window->previewPicture().pixels, composedNow().pixels);

    // A double-click composes from the photo as it is now, as ever.
    box.writeImage("p.png", solidImage(600, 400, Qt::magenta), "PNG");
    window->photoDoubleClicked();
    waitIdle();
    EXPECT_EQ(window->previewPicture().pixels, composedNow().pixels);
}

TEST_F(Preview, RapidChangesMakeNoPileOfCompositions)
{
    startWithPhoto();
    const int *shown = countShown();
    // A held spin arrow: thirty steps before the window gets to its events.
    for (int i = 0; i < 30; ++i)
        spin("logoSizeField")->stepBy(1);
    waitIdle();
    EXPECT_LE(*shown, 2);
    EXPECT_EQ(spin("logoSizeField")->value(), 40);
    EXPECT_EQ(window->previewPicture().pixels, composedNow().pixels);
}

TEST_F(Preview, WhatARunDoesNotComposeFromChangesNothing)
{
    startWithPhoto();
    const int *shown = countShown();
    get<QLineEdit>("suffixEdit")->setText("_web");
    get<QRadioButton>("toFolderButton")->click();
    get<QLineEdit>("outputFolderEdit")->setText(box.path());
    waitIdle();
    EXPECT_EQ(*shown, 0);
    // Nor does anything before a photo is shown.
    window->clearListClicked();
    spin("logoSizeField")->setText("50");
    waitIdle();
    EXPECT_EQ(*shown, 0);
    EXPECT_TRUE(window->previewPicture().isEmpty());
}

TEST_F(Preview, SaysTheLogosSizeAndWhenItIsEnlarged)
{
    startWithPhoto();
    // 10 % of 300 x 200: a box of 30 x 20, the 40 x 20 logo fitted to 30 x 15.
    EXPECT_EQ(window->stampInfo(), QStringLiteral("Логотип на фото: 30 × 15 пикселей"));
    spin("logoSizeField")->setText("50");
    waitIdle();
    EXPECT_EQ(window->stampInfo(), QStringLiteral("Логотип на фото: 150 × 75 пикселей, увеличен (его размер 40 × 20)"));
    window->removeLogoClicked();
    waitIdle();
    EXPECT_EQ(window->stampInfo(), QString());
}

TEST_F(Preview, AMissingFontIsToldAndNothingIsSavedWithout)
{
    startWithPhoto("[Text]\nLine=© {year}\nFont=Nowhere Sans\n");
    // The preview has the logo, not the text, and says why; a run does not start.
    EXPECT_EQ(window->stampInfo(), QStringLiteral("Логотип на фото: 30 × 15 пикселей; текст не нанесён: "
                                                  "Шрифт «Nowhere Sans» не установлен"));
    ComposeSettings withoutText = composeSettingsFrom(window->windowSettings());
    withoutText.text.line.clear();
    EXPECT_EQ(window->previewPicture().pixels, composePicture(photoPath, withoutText, window->logo()).pixels);
    const qsizetype boxes = dialogs.boxes.size();
    get<QPushButton>("startButton")->click();
    waitIdle();
    ASSERT_EQ(dialogs.boxes.size(), boxes + 1);
    EXPECT_EQ(dialogs.texts().last(), QStringLiteral("Шрифт «Nowhere Sans» не установлен."));
    EXPECT_FALSE(QFile::exists(box.file("p_.jpg")));
}

TEST_F(Preview, TheTextHasATabOfItsOwnAndItsColourIsPicked)
{
    startWithPhoto("[Text]\nLine=© {year}\nSize=10\n");
    auto *tabs = get<QTabBar>("stampTabBar");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Логотип"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Текст"));
    EXPECT_FALSE(get<QWidget>("logoGroup")->isHidden());
    EXPECT_TRUE(get<QWidget>("textGroup")->isHidden());
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(get<QWidget>("logoGroup")->isHidden());
    EXPECT_FALSE(get<QWidget>("textGroup")->isHidden());
    // The fonts offered are the ones that draw the text.
    auto *fonts = get<QComboBox>("textFontBox");
    EXPECT_GE(fonts->findText(kDefaultTextFont), 0);
    EXPECT_EQ(fonts->currentText(), kDefaultTextFont);

    // A colour picked: the button shows it, the preview follows, closing stores it.
    const RgbImage white = window->previewPicture();
    dialogs.colours.push_back(QStringLiteral("#FF8000"));
    get<QPushButton>("textColourButton")->click();
    waitIdle();
    EXPECT_EQ(dialogs.lastColourTitle, QStringLiteral("Цвет текста"));
    EXPECT_EQ(dialogs.lastColourStart, QStringLiteral("#FFFFFF"));
    EXPECT_EQ(window->windowSettings().textColour, QStringLiteral("#FF8000"));
    EXPECT_NE(window->previewPicture().pixels, white.pixels);
    EXPECT_EQ(window->previewPicture().pixels, composedNow().pixels);
    // Cancelled, nothing changes.
    get<QPushButton>("textColourButton")->click();
    EXPECT_EQ(window->windowSettings().textColour, QStringLiteral("#FF8000"));
    window->close();
    EXPECT_TRUE(test::readFile(box.file(kSettingsFileName)).contains("Colour=#FF8000"));
}

} // namespace
} // namespace vindrel::test
