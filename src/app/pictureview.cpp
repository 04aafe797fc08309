/*
 * Shows one picture centred on a backdrop, keeping its proportions. The setters store their value
 * and ask for a repaint; the rectangle and the backdrop colour are worked out anew at each paint,
 * so they follow the widget's size and palette.
 */
#include "app/pictureview.h"

#include <QPainter>

namespace vindrel {

PictureView::PictureView(QWidget *parent) : QWidget(parent) { }

void PictureView::setPicture(const QImage &picture, bool unscaled)
{
    mPicture = picture;
    mUnscaled = unscaled;
    update();
}

void PictureView::clear()
{
    setPicture(QImage());
}

void PictureView::setBackdrop(const QColor &colour)
{
    mBackdrop = colour;
    update();
}

QColor PictureView::backdrop() const
{
    if (!mBackdrop)
        return palette().color(QPalette::Button);
    const QColor window = palette().color(QPalette::Window);
    // For a channel of 240 over a window's 30, the mix below gives (240 + 2 * 30) / 3 = 100.
    if (window.lightness() >= 128)
        return *mBackdrop;
    // A dark palette: a third of the colour over the window's, so it is still told apart.
    const auto mix = [](int light, int dark) { return (light + 2 * dark) / 3; };
    return QColor(mix(mBackdrop->red(), window.red()), mix(mBackdrop->green(), window.green()),
                  mix(mBackdrop->blue(), window.blue()));
}

QRect PictureView::displayRect(int w, int h, int cw, int ch)
{
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0)
        return {};
    const double aspect = double(w) / h;
    int width = 0, height = 0;
    // The longer side is fitted first, then the other if it overflows. A 400x200 picture in a
    // 300x100 view gets 300x150, too high, so it becomes 200x100 at (50, 0).
    if (w > h) {
        width = cw;
        height = int(cw / aspect);
        if (height > ch) {
            height = ch;
            width = int(ch * aspect);
        }
    } else {
        height = ch;
        width = int(ch * aspect);
        if (width > cw) {
            width = cw;
            height = int(cw / aspect);
        }
    }
    return {(cw - width) / 2, (ch - height) / 2, width, height};
}

void PictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backdrop());
    if (mPicture.isNull())
        return;
    const QRect target = displayRect(mPicture.width(), mPicture.height(), width(), height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // An unscaled picture takes only its corner from the target and keeps its own size, so it sits
    // centred only if it was already made to fit.
    if (mUnscaled)
        painter.drawImage(target.topLeft(), mPicture);
    else
        painter.drawImage(target, mPicture);
}

} // namespace vindrel
