/*
 * Paints a photo's row in two passes: the style draws everything but the text, then the name and
 * folder are drawn by hand in the rectangle the style gives for text. The name has first claim on
 * the width and the folder gets what is left.
 */
#include "app/photodelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace vindrel {

void PhotoDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString name = item.text;
    // Read from the index, as the style option carries only the name.
    const QString folder = index.data(kFolderRole).toString();
    // The style draws the row (selection, focus) without its text; the two texts follow.
    item.text.clear();
    const QStyle *style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
    // The name goes back before the style is asked for the text rectangle, whose layout can depend
    // on it.
    item.text = name;
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget).adjusted(2, 0, -2, 0);

    // Disabled is tested first, so a disabled row looks disabled even in an active window.
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (item.state & QStyle::State_Active) ? QPalette::Active
                                                                             : QPalette::Inactive;
    const bool selected = item.state & QStyle::State_Selected;
    const QFontMetrics metrics(item.font);
    painter->save();
    painter->setFont(item.font);
    painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QString shownName = metrics.elidedText(name, Qt::ElideMiddle, room.width());
    painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter, shownName);
    // The folder starts two average characters after the name as drawn: with a 60 pixel name and 6
    // pixel characters, 72 pixels in, and it is left out unless more than 18 pixels remain.
    const QRect folderRoom =
        room.adjusted(metrics.horizontalAdvance(shownName) + 2 * metrics.averageCharWidth(), 0, 0, 0);
    if (!folder.isEmpty() && folderRoom.width() > 3 * metrics.averageCharWidth()) {
        painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(folderRoom, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(folder, Qt::ElideLeft, folderRoom.width()));
    }
    painter->restore();
}

QSize PhotoDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max({size.height(), QFontMetrics(option.font).height() + 2, kLeastRowHeight}));
    return size;
}

} // namespace vindrel
