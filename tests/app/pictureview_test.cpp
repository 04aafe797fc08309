/*
 * Checks how a picture is placed and painted in its view. The first test calls the static
 * placement function with plain numbers, and the second renders a small widget and reads single
 * pixels back.
 */
#include "app/pictureview.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace vindrel;

TEST(PictureView, FitsUpAndDownCentred)
{
    struct Case {
        int w, h, cw, ch;
        QRect expected;
    };
    // Expected values are x, y, width and height, with fractions cut off. For 1024 x 768 the
    // height 520 gives 693.3, so 693, and x = (732 - 693) / 2 = 19. For 64 x 2 the width 145 gives
    // a height of 4.5, so 4, and y = (99 - 4) / 2 = 47.
    const Case cases[] = {
        {1024, 768, 732, 520, {19, 0, 693, 520}},  // landscape, height-bound
        {1024, 300, 732, 520, {0, 153, 732, 214}}, // landscape, width-bound: trunc(732 / 3.413)
        {768, 1024, 732, 520, {171, 0, 390, 520}}, // portrait
        {64, 64, 732, 520, {106, 0, 520, 520}},    // square pictures go by height, scaled up
        {64, 2, 145, 99, {0, 47, 145, 4}},         // the panorama in the logo view
        {2, 64, 145, 99, {71, 0, 3, 99}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch);
        EXPECT_EQ(PictureView::displayRect(c.w, c.h, c.cw, c.ch), c.expected);
    }
    // A picture without width gives a null rectangle, not a division by zero.
    EXPECT_TRUE(PictureView::displayRect(0, 10, 100, 100).isNull());
}

TEST(PictureView, DrawsNearestNeighbourOnTheBackdropWithoutChangingThePicture)
{
    // Scaled to a 40 x 40 view this fills 40 x 20 from row 10 on, so each source pixel covers 20
    // columns and the colours meet between columns 19 and 20.
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 0, 255));
    const QImage before = picture.copy();
    PictureView view;
    view.resize(40, 40);
    view.setBackdrop(QColor(128, 128, 255));
    view.setPicture(picture);
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(128, 128, 255)); // above the picture: backdrop
    EXPECT_EQ(shown.pixel(5, 20), qRgb(255, 0, 0));    // left half: the red pixel, unblended
    EXPECT_EQ(shown.pixel(19, 20), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(20, 20), qRgb(0, 0, 255));
    // Scaling is for painting only; the stored picture keeps its 2 x 1 pixels.
    EXPECT_EQ(view.picture(), before);
}
