#pragma once

#include <QStyledItemDelegate>

namespace vindrel {

// Draws a photo's entry in the list: its name first, then its folder in the
// placeholder colour, each cut in the middle (the folder at its start) when
// the row is too narrow. A row is as high as its text, at least 13 pixels.
class PhotoDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The item data that holds the folder shown after the name.
    static constexpr int kFolderRole = Qt::UserRole + 1;
    // The least height of a row, as the design has it.
    static constexpr int kLeastRowHeight = 13;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace vindrel
