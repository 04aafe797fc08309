// The layout is drawn for Tahoma; with another font no text may be cut.
#include "windowfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>

using namespace vindrel;
using namespace vindrel::test;

namespace {

// The width a text takes, measured apart from the window's own rule, plus
// the least room each kind of control draws around it.
int textWidth(const QWidget *w)
{
    const QFontMetrics metrics(w->font());
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return metrics.horizontalAdvance(label->text());
    if (const auto *radio = qobject_cast<const QRadioButton *>(w))
        return metrics.horizontalAdvance(radio->text()) +
               radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
               radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio);
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return metrics.horizontalAdvance(button->text()) + 6;
    return 0;
}

// Every text of the window whole: inside its own box, clear of any control
// beside it on the same row, and every box inside its parent.
void expectEveryTextWhole(MainWindow &window)
{
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (!qobject_cast<QLabel *>(w) && !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QGroupBox *>(w))
            continue;
        if (w->objectName() == "previewGroup" || w->objectName().isEmpty())
            continue; // the preview frame's title is a path; unnamed parts belong to other controls
        SCOPED_TRACE(w->objectName().toStdString());
        const QRect r = w->geometry();
        EXPECT_LE(r.right(), w->parentWidget()->width() - 1);
        if (const auto *group = qobject_cast<QGroupBox *>(w)) {
            EXPECT_LE(QFontMetrics(group->font()).horizontalAdvance(group->title()) + 8, r.width());
            continue;
        }
        const int text = textWidth(w);
        EXPECT_LE(text, r.width());
        for (QWidget *s : w->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            const QRect g = s->geometry();
            if (s != w && g.x() > r.x() && g.top() <= r.bottom() && g.bottom() >= r.top()) {
                EXPECT_LT(r.x() + text, g.x()) << "runs into " << s->objectName().toStdString();
            }
        }
    }
}

} // namespace

TEST_F(Window, NoTextIsCutWithAWideFallbackFont)
{
    // Wherever Tahoma is missing, the desktop's sans-serif takes its place.
    const QFont before = QApplication::font();
    QFont::insertSubstitution("Tahoma", "DejaVu Sans");
    QApplication::setFont(QFont("DejaVu Sans"));
    MainWindow &w = start();
    expectEveryTextWhole(w);
    // The column and the work area still share the window without a gap.
    auto *column = get<QWidget>("settingsPanel");
    auto *work = get<QWidget>("listPanel");
    EXPECT_EQ(work->geometry().right() + 1, column->x());
    EXPECT_EQ(column->geometry().right() + 1, w.width());
    // It stays so when the window is resized.
    w.show();
    w.resize(1300, 900);
    expectEveryTextWhole(w);
    EXPECT_EQ(column->geometry().right() + 1, w.width());
    EXPECT_EQ(work->geometry().right() + 1, column->x());
    QFont::removeSubstitutions("Tahoma");
    QApplication::setFont(before);
}
