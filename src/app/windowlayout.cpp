#include "app/windowlayout.h"

#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <optional>

namespace vindrel {

namespace {

// The faces of the window's texts, by role.
struct FontRole {
    const char *name;
    int pixelSize;
    bool bold;
};
constexpr FontRole kFontRoles[] = {
    {"plain", 11, false},  // the window's own face, and that of a label inside a group
    {"group", 12, true},   // a settings group's title
    {"control", 11, true}, // a setting's field or choice, and the buttons that set one
    {"start", 16, true},   // "СТАРТ"
};

// Room a text needs beyond a neighbour's edge, and a group beyond its controls.
constexpr int kTextGap = 2;
constexpr int kGroupMargin = 6;

// The width a control's text takes in the font it actually uses, with the
// room its kind draws around the text.
int textWidthNeeded(const QWidget *w)
{
    const QFontMetrics metrics(w->font());
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return metrics.horizontalAdvance(label->text()) + 2 * label->margin() + 2 * label->frameWidth() + 1;
    // A choice's text stands beside its mark, which the style draws.
    if (qobject_cast<const QRadioButton *>(w) || qobject_cast<const QCheckBox *>(w))
        return w->sizeHint().width();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return metrics.horizontalAdvance(button->text()) + 12;
    return 0;
}

int titleWidthNeeded(const QGroupBox *group)
{
    return QFontMetrics(group->font()).horizontalAdvance(group->title()) + 16;
}

// Widens w to its text and moves what stands to its right on the same row
// out of the text's way, as one block so its spacing stays.
void makeRoomForText(QWidget *w)
{
    const QRect r = w->geometry();
    const int need = textWidthNeeded(w);
    QList<QWidget *> row;
    int nearest = INT_MAX;
    for (QWidget *s : w->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QRect g = s->geometry();
        if (s == w || g.x() <= r.x() || g.bottom() < r.top() || g.top() > r.bottom())
            continue;
        row << s;
        nearest = std::min(nearest, g.x());
    }
    const int shift = row.isEmpty() ? 0 : r.x() + need + kTextGap - nearest;
    for (QWidget *s : row)
        s->move(s->x() + std::max(shift, 0), s->y());
    if (need > r.width())
        w->resize(need, r.height());
}

} // namespace

std::optional<QFont> roleFont(const QString &role)
{
    for (const FontRole &r : kFontRoles) {
        if (role != QLatin1String(r.name))
            continue;
        QFont font(QStringLiteral("Tahoma"));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(r.pixelSize);
        font.setBold(r.bold);
        return font;
    }
    return std::nullopt;
}

bool loadDesignFont()
{
    const QString family = QStringLiteral("Tahoma");
    if (QFontDatabase::families().contains(family))
        return true;
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(family);
}

void WindowLayout::setUp(QWidget *window, const Ui::MainWindow &ui)
{
    mWindow = window;
    mUi = &ui;
    applyFonts();
    fitTextsToFonts();
    makeColumnScroll();
    rememberDesign();
}

QRect WindowLayout::openingGeometry(const QRect &available, const QSize &minimum)
{
    const QSize room = available.size().shrunkBy(kFrameAllowance);
    const QSize size = kDesignSize.boundedTo(room).expandedTo(minimum);
    QRect frame(QPoint(), size.grownBy(kFrameAllowance));
    frame.moveCenter(available.center());
    return frame.marginsRemoved(kFrameAllowance);
}

// Each control takes the face of the role the design gives it; one without
// a role takes its parent's, so a text inside a group needs one.
void WindowLayout::applyFonts()
{
    QList<QWidget *> widgets{mWindow};
    widgets += mWindow->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const QVariant role = w->property(kFontRoleProperty);
        if (!role.isValid())
            continue;
        const std::optional<QFont> font = roleFont(role.toString());
        // A misspelt role in the design is a fault of the program, not of the user.
        Q_ASSERT_X(font, "WindowLayout::applyFonts", qPrintable(role.toString()));
        if (font)
            w->setFont(*font);
    }
}

// The layout is drawn for Tahoma's metrics. Where the font in use is wider,
// a text's box is widened (and what stands beside it moved) so that no text
// is cut; the right-hand column grows if its groups must, at the expense of
// the work area.
void WindowLayout::fitTextsToFonts()
{
    int columnGrowth = 0;
    for (QGroupBox *group : {mUi->resizeGroup, mUi->logoGroup, mUi->textGroup, mUi->saveGroup}) {
        QList<QWidget *> texts;
        for (QWidget *w : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w))
                texts << w;
        // Left to right, so that every move pushes what comes after it.
        std::sort(texts.begin(), texts.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        for (QWidget *w : texts)
            makeRoomForText(w);
        int need = titleWidthNeeded(group);
        for (QWidget *w : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            need = std::max(need, w->geometry().right() + 1 + kGroupMargin);
        columnGrowth = std::max(columnGrowth, need - group->width());
    }
    columnGrowth = std::max(columnGrowth, textWidthNeeded(mUi->startButton) - mUi->startButton->width());
    if (columnGrowth > 0) {
        for (QWidget *w : std::initializer_list<QWidget *>{mUi->stampTabBar, mUi->logoGroup, mUi->textGroup,
                                                           mUi->resizeGroup, mUi->saveGroup, mUi->startButton})
            w->resize(w->width() + columnGrowth, w->height());
        mUi->settingsPanel->setGeometry(mUi->settingsPanel->geometry().adjusted(-columnGrowth, 0, 0, 0));
        for (QWidget *w :
             std::initializer_list<QWidget *>{mUi->listPanel, mUi->photoList, mUi->previewGroup, mUi->previewFrame,
                                              mUi->previewView, mUi->statusRow, mUi->previewFileLabel})
            w->resize(w->width() - columnGrowth, w->height());
        for (QWidget *w : {mUi->addFolderButton, mUi->addFilesButton, mUi->clearListButton})
            w->move(w->x() - columnGrowth, w->y());
    }
    // The list's buttons keep their right edges and grow to the left, as one.
    int buttonWidth = 0;
    for (QWidget *w : {mUi->addFolderButton, mUi->addFilesButton, mUi->clearListButton})
        buttonWidth = std::max(buttonWidth, textWidthNeeded(w));
    for (QWidget *w : {mUi->addFolderButton, mUi->addFilesButton, mUi->clearListButton})
        if (buttonWidth > w->width())
            w->setGeometry(w->geometry().adjusted(w->width() - buttonWidth, 0, 0, 0));
    const int buttonsLeft = std::min({mUi->addFolderButton->x(), mUi->addFilesButton->x(), mUi->clearListButton->x()});
    mUi->photoList->resize(std::min(mUi->photoList->width(), buttonsLeft - kGroupMargin - mUi->photoList->x()),
                           mUi->photoList->height());
}

// The column's groups go into an area that scrolls when the window is too
// low for them; at the design size it shows them whole, with no bar.
void WindowLayout::makeColumnScroll()
{
    QWidget *column = mUi->settingsPanel;
    mColumnScroll = new QScrollArea(column);
    mColumnScroll->setObjectName(QStringLiteral("settingsScroll"));
    mColumnScroll->setFrameShape(QFrame::NoFrame);
    mColumnScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mColumnScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *groups = new QWidget;
    groups->setObjectName(QStringLiteral("settingsContent"));
    int bottom = 0;
    // The logo's and the text's groups share one place, one shown at a time by the tabs above them.
    for (QWidget *group : std::initializer_list<QWidget *>{mUi->resizeGroup, mUi->stampTabBar, mUi->logoGroup,
                                                           mUi->textGroup, mUi->saveGroup}) {
        const bool shown = !group->isHidden();
        group->setParent(groups);
        group->setVisible(shown);
        bottom = std::max(bottom, group->geometry().bottom() + 1);
    }
    groups->resize(column->width(), bottom + kGroupMargin);
    mColumnScroll->setWidget(groups);
    // The column's own background shows through.
    mColumnScroll->viewport()->setAutoFillBackground(false);
    groups->setAutoFillBackground(false);
    const int top = mUi->startButton->y() - kGroupMargin;
    mColumnScroll->setGeometry(0, 0, column->width(), top);
}

void WindowLayout::rememberDesign()
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             mUi->settingsPanel, mUi->listPanel, mUi->photoList, mUi->addFolderButton, mUi->addFilesButton,
             mUi->clearListButton, mUi->previewGroup, mUi->previewFrame, mUi->previewView, mUi->previewFileLabel,
             mUi->startButton, mUi->statusRow, mColumnScroll})
        mDesign.insert(w, w->geometry());
    mWindow->resize(kDesignSize);
}

// The right-hand column keeps its width at the right edge; in the work area
// the list stretches with the width, its three buttons stay at the top
// right, the preview frame stretches both ways, the line under it and the
// status row under that with the width; "СТАРТ" stays at the bottom.
void WindowLayout::place()
{
    if (mDesign.isEmpty())
        return;
    const int dy = mWindow->height() - kDesignSize.height();
    // Too low for the groups: they scroll, and the column widens by the bar.
    const bool scrolls = mDesign.value(mColumnScroll).height() + dy < mColumnScroll->widget()->height();
    const int bar = scrolls ? mColumnScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                                  mColumnScroll->verticalScrollBar())
                            : 0;
    const int dx = mWindow->width() - kDesignSize.width() - bar;
    auto put = [this](QWidget *w, int moveX, int moveY, int growW, int growH) {
        const QRect d = mDesign.value(w);
        w->setGeometry(d.x() + moveX, d.y() + moveY, d.width() + growW, d.height() + growH);
    };
    put(mUi->settingsPanel, dx, 0, bar, dy);
    put(mColumnScroll, 0, 0, bar, dy);
    put(mUi->listPanel, 0, 0, dx, dy);
    put(mUi->photoList, 0, 0, dx, 0);
    for (QWidget *w : {mUi->addFolderButton, mUi->addFilesButton, mUi->clearListButton})
        put(w, dx, 0, 0, 0);
    for (QWidget *w : std::initializer_list<QWidget *>{mUi->previewGroup, mUi->previewFrame, mUi->previewView})
        put(w, 0, 0, dx, dy);
    // The saved file's size stays under the preview.
    put(mUi->previewFileLabel, 0, dy, dx, 0);
    put(mUi->statusRow, 0, dy, dx, 0);
    put(mUi->startButton, 0, dy, 0, 0);
}

} // namespace vindrel
