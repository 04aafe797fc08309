// The window's layout at every size it may have: nothing overlaps down to
// the minimum, the settings column scrolls where the window is too low for
// it and "СТАРТ" stays in sight, the window opens within the screen, bold
// texts are bold and the backdrops follow the palette. Run at 1x and again
// at 2x (QT_SCALE_FACTOR, see tests/CMakeLists.txt).
#include "windowfixture.h"

#include "app/pictureview.h"
#include "app/windowlayout.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// The window's own controls among a container's children: named, shown,
// and not the inner parts Qt gives a control.
QList<QWidget *> controlsOf(QWidget *container)
{
    QList<QWidget *> controls;
    for (QWidget *w : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisibleTo(container) || w->objectName().isEmpty() || w->objectName().startsWith("qt_"))
            continue;
        controls << w;
    }
    return controls;
}

// No two controls of a container overlap, and each stands inside it.
void expectNothingOverlaps(QWidget *container, bool mayOverflow = false)
{
    const QList<QWidget *> controls = controlsOf(container);
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QRect a = controls[i]->geometry();
        SCOPED_TRACE(controls[i]->objectName().toStdString());
        if (!mayOverflow) {
            EXPECT_TRUE(container->rect().contains(a))
                << "outside " << container->objectName().toStdString() << ": " << a.x() << "," << a.y() << " "
                << a.width() << "x" << a.height() << " in " << container->width() << "x" << container->height();
        }
        EXPECT_GT(a.width(), 0);
        EXPECT_GT(a.height(), 0);
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(a.intersects(controls[j]->geometry()))
                << "overlaps " << controls[j]->objectName().toStdString();
    }
}

class WindowLayoutTest : public Window {
protected:
    void expectLaidOut(QSize size)
    {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window->resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(window->size(), size);
        expectNothingOverlaps(window.get());
        for (const char *name :
             {"listPanel", "settingsPanel", "statusRow", "resizeGroup", "logoGroup", "textGroup", "saveGroup"})
            expectNothingOverlaps(get<QWidget>(name));
        // The column's groups may be taller than the room: then they scroll, wholly reachable.
        auto *scroll = get<QScrollArea>("settingsScroll");
        QWidget *groups = scroll->widget();
        expectNothingOverlaps(groups, true);
        for (QWidget *group : controlsOf(groups))
            EXPECT_LE(group->geometry().right(), scroll->viewport()->width() - 1) << group->objectName().toStdString();
        const bool tooLow = groups->height() > scroll->viewport()->height();
        EXPECT_EQ(scroll->verticalScrollBar()->isVisibleTo(scroll), tooLow);
        // "СТАРТ" stays in sight below them, at the bottom.
        auto *startButton = get<QWidget>("startButton");
        EXPECT_LE(scroll->geometry().bottom(), startButton->y());
        EXPECT_EQ(startButton->mapTo(window.get(), QPoint(0, startButton->height())).y(), size.height() - 9);
        // The preview's caption, a path of any length, stays within its frame.
        auto *preview = get<QGroupBox>("previewGroup");
        EXPECT_LE(QFontMetrics(preview->font()).horizontalAdvance(preview->title()), preview->width());
    }
};

const QSize kSizes[] = {{640, 480}, {700, 520}, {800, 600}, {1008, 730}, {1280, 720}, {1920, 1080}};

} // namespace

TEST_F(WindowLayoutTest, NothingOverlapsAtAnySizeDownToTheMinimum)
{
    MainWindow &w = start();
    w.show();
    EXPECT_EQ(w.minimumSize(), QSize(640, 480));
    // A long path as the preview's caption.
    const QString deep = photo("Отпуск 2024 — Карелия, Онежское озеро, день третий/Съёмка с лодки/IMG_0001.JPG");
    w.addFiles(QStringList{deep});
    waitIdle();
    ASSERT_EQ(get<QGroupBox>("previewGroup")->toolTip(), deep);
    for (const QSize &size : kSizes)
        expectLaidOut(size);
    // At the design size the column shows all its groups, with no bar.
    w.resize(WindowLayout::kDesignSize);
    QCoreApplication::processEvents();
    EXPECT_FALSE(get<QScrollArea>("settingsScroll")->verticalScrollBar()->isVisibleTo(&w));
}

TEST_F(WindowLayoutTest, NothingOverlapsWithAWideFallbackFont)
{
    const QFont before = QApplication::font();
    QFont::insertSubstitution("Tahoma", "DejaVu Sans");
    QApplication::setFont(QFont("DejaVu Sans"));
    MainWindow &w = start();
    w.show();
    for (const QSize &size : kSizes)
        expectLaidOut(size);
    QFont::removeSubstitutions("Tahoma");
    QApplication::setFont(before);
}

TEST(WindowOpening, FitsTheScreenWithItsFrameDownToTheMinimum)
{
    const QSize minimum(640, 480);
    struct Case {
        QRect available;
        QSize expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, WindowLayout::kDesignSize},
        // 1280 x 720 logical: a screen of that size at 100 %, or 2560 x 1440 at 200 %; with a panel too.
        {{0, 0, 1280, 720}, {1008, 672}},
        {{0, 32, 1280, 688}, {1008, 640}},
        // 1920 x 1080 at 200 %.
        {{0, 0, 960, 540}, {944, 492}},
        // Smaller than the minimum: the minimum, centred all the same.
        {{0, 0, 800, 500}, {784, 480}},
        {{0, 0, 600, 400}, minimum},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.available.width() << "x" << c.available.height());
        const QRect opened = WindowLayout::openingGeometry(c.available, minimum);
        EXPECT_EQ(opened.size(), c.expected);
        const QRect framed = opened.marginsAdded(WindowLayout::kFrameAllowance);
        EXPECT_EQ(framed.center(), c.available.center());
        // Where the minimum does not hold it larger, the frame is on the screen too.
        if (c.expected.width() > minimum.width() && c.expected.height() > minimum.height()) {
            EXPECT_TRUE(c.available.contains(framed));
        }
    }
}

TEST_F(WindowLayoutTest, OpensWithinTheScreenItIsShownOn)
{
    MainWindow &w = start();
    const QRect available = w.screen()->availableGeometry();
    if (!QRect(QPoint(), available.size())
             .contains(QRect(QPoint(), w.minimumSize().grownBy(WindowLayout::kFrameAllowance))))
        GTEST_SKIP() << "the screen is smaller than the window's minimum";
    w.placeOn(available);
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.size(), WindowLayout::openingGeometry(available, w.minimumSize()).size());
    EXPECT_TRUE(available.contains(w.geometry().marginsAdded(WindowLayout::kFrameAllowance)));
    expectLaidOut(w.size());
}

// The face Debian ships for Tahoma draws its bold face with regular strokes:
// bold is made from the regular one instead, and is darker than it.
TEST(DesignFont, BoldTextsAreDrawnBold)
{
    if (!loadDesignFont())
        GTEST_SKIP() << "no Tahoma here (fonts-wine)";
    const auto ink = [](const QFont &font) {
        QImage picture(400, 40, QImage::Format_Grayscale8);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Изменение размера / Логотип"));
        painter.end();
        qint64 sum = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                sum += 255 - picture.constScanLine(y)[x];
        return sum;
    };
    QFont regular = *roleFont("group");
    regular.setBold(false);
    EXPECT_GT(ink(*roleFont("group")), ink(regular) * 5 / 4);
    EXPECT_GT(ink(*roleFont("start")), ink(regular) * 5 / 4);
}

TEST(Backdrops, FollowThePalette)
{
    PictureView preview, logo;
    preview.setBackdrop(QColor(128, 128, 255));
    // A light palette: the design's lilac, and the palette's own button colour.
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::Button, QColor(230, 230, 230));
    preview.setPalette(light);
    logo.setPalette(light);
    EXPECT_EQ(preview.backdrop(), QColor(128, 128, 255));
    EXPECT_EQ(logo.backdrop(), QColor(230, 230, 230));
    // A dark one: both dark, the lilac still a lilac.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Button, QColor(50, 50, 50));
    preview.setPalette(dark);
    logo.setPalette(dark);
    EXPECT_LT(preview.backdrop().lightness(), 110);
    EXPECT_GT(preview.backdrop().blue(), preview.backdrop().red());
    EXPECT_EQ(logo.backdrop(), QColor(50, 50, 50));
    logo.resize(20, 20);
    EXPECT_EQ(logo.grab().toImage().pixelColor(10, 10), QColor(50, 50, 50));
}
