/*
 * Keeps a button's stored text, label and swatch in step, and announces a change only after all
 * three are updated.
 */
#include "app/colourbutton.h"

#include "pipeline/textstamp.h"

#include <QPainter>
#include <QPixmap>

namespace vindrel {

ColourButton::ColourButton(QWidget *parent) : QPushButton(parent) { }

void ColourButton::setColour(const QString &colour)
{
    const bool changed = colour != mColour;
    mColour = colour;
    setText(colour);
    const std::optional<unsigned> rgb = parseColour(colour);
    if (rgb) {
        QPixmap swatch(12, 12);
        swatch.fill(QColor::fromRgb(QRgb(*rgb)));
        QPainter painter(&swatch);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawRect(0, 0, 11, 11);
        painter.end();
        setIcon(QIcon(swatch));
    } else {
        setIcon(QIcon());
    }
    // Texts are compared as they stand, so "#ff0000" after "#FF0000" counts as a change.
    if (changed)
        Q_EMIT colourChanged();
}

} // namespace vindrel
