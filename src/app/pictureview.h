#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

namespace vindrel {

// Shows a picture fitted to the view, up as well as down, proportions kept,
// centred on a backdrop and drawn nearest-neighbour. Icons are drawn at their
// own size at the fitted area's top-left. The picture itself is never changed.
// The backdrop follows the palette: the button colour, or a colour of the
// design's, shown as it is in a light palette and dimmed into a dark one.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent = nullptr);

    void setPicture(const QImage &picture, bool unscaled = false);
    void clear();
    const QImage &picture() const { return mPicture; }
    // The backdrop in a light palette (the palette's button colour when unset).
    void setBackdrop(const QColor &colour);
    // The colour the backdrop has in the present palette.
    QColor backdrop() const;

    // Where a w x h picture is drawn in a cw x ch view.
    static QRect displayRect(int w, int h, int cw, int ch);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage mPicture;
    bool mUnscaled = false;
    std::optional<QColor> mBackdrop;
};

} // namespace vindrel
