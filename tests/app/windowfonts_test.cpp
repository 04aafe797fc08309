// The layout is drawn for Tahoma; with another font no text may be cut.
#include "windowfixture.h"

#include "app/windowlayout.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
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
    if (const auto *check = qobject_cast<const QCheckBox *>(w))
        return metrics.horizontalAdvance(check->text()) +
               check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
               check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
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

TEST_F(Window, EachControlHasTheFaceOfItsRole)
{
    struct Case {
        const char *control;
        int pixelSize;
        bool bold;
    };
    const Case cases[] = {
        {"MainWindow", 11, false},        {"photoList", 11, false},         {"addFolderButton", 11, false},
        {"previewGroup", 11, false},      {"resizeGroup", 12, true},        {"logoGroup", 12, true},
        {"saveGroup", 12, true},          {"maxSideLabel", 11, false},      {"maxSideUnitLabel", 11, false},
        {"cornerLabel", 11, false},       {"marginLabel", 11, false},       {"marginUnitBox", 11, false},
        {"logoSizeLabel", 11, false},     {"logoSizeOfBox", 11, false},     {"suffixLabel", 11, false},
        {"maxSideField", 11, true},       {"shrinkOnlyBox", 11, true},      {"acceptDamagedBox", 11, true},
        {"chooseLogoButton", 11, true},   {"removeLogoButton", 11, true},   {"logoPathEdit", 11, true},
        {"cornerBox", 11, true},          {"marginXField", 11, true},       {"marginYField", 11, true},
        {"logoSizeField", 11, true},      {"besideSourceButton", 11, true}, {"suffixEdit", 11, true},
        {"toFolderButton", 11, true},     {"outputFolderEdit", 11, true},   {"chooseOutputFolderButton", 11, true},
        {"startButton", 16, true},        {"stampTabBar", 12, true},        {"logoOpacityLabel", 11, false},
        {"logoOpacityField", 11, true},   {"textGroup", 12, true},          {"textLineEdit", 11, true},
        {"textFontBox", 11, true},        {"textSizeField", 11, true},      {"textSizeUnitLabel", 11, false},
        {"textColourButton", 11, true},   {"textOpacityField", 11, true},   {"textPlaceBox", 11, true},
        {"textMarginUnitBox", 11, false}, {"textMarginXField", 11, true},
    };
    MainWindow &w = start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        QWidget *control = w.objectName() == c.control ? &w : get<QWidget>(c.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->font().family(), "Tahoma");
        EXPECT_EQ(control->font().pixelSize(), c.pixelSize);
        EXPECT_EQ(control->font().bold(), c.bold);
    }
}

TEST_F(Window, EveryTextOfTheSettingsColumnDeclaresAKnownRole)
{
    // Without a role, a control inside a group would take the group's title
    // face; a role the table does not know would be given no face at all.
    EXPECT_FALSE(roleFont("bold").has_value());
    EXPECT_EQ(roleFont("start")->pixelSize(), 16);
    start();
    // The column's controls and those of its groups, not the inner parts of a field or a drop-down.
    QList<QWidget *> controls = get<QWidget>("settingsPanel")->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // The groups stand in the column's scrolling area.
    for (QWidget *c : get<QWidget>("settingsContent")->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        controls << c;
        if (qobject_cast<QGroupBox *>(c))
            controls << c->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    }
    int checked = 0;
    for (QWidget *c : controls) {
        if (!qobject_cast<QLabel *>(c) && !qobject_cast<QAbstractButton *>(c) && !qobject_cast<QLineEdit *>(c) &&
            !qobject_cast<QAbstractSpinBox *>(c) && !qobject_cast<QComboBox *>(c) && !qobject_cast<QGroupBox *>(c))
            continue;
        SCOPED_TRACE(c->objectName().toStdString());
        ++checked;
        const QString role = c->property(kFontRoleProperty).toString();
        const std::optional<QFont> face = roleFont(role);
        ASSERT_TRUE(face.has_value()) << "role \"" << role.toStdString() << "\"";
        EXPECT_EQ(c->font().pixelSize(), face->pixelSize());
        EXPECT_EQ(c->font().bold(), face->bold());
    }
    EXPECT_GT(checked, 20);
}
