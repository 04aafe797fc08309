#pragma once

#include <QPushButton>
#include <QString>

namespace vindrel {

// A button that shows a colour as a swatch and its "#RRGGBB" text; what a
// click does (pick another) is the window's. A text that is no colour is
// kept as it is and shown without a swatch.
class ColourButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColourButton(QWidget *parent = nullptr);

    const QString &colour() const { return mColour; }
    void setColour(const QString &colour);

Q_SIGNALS:
    void colourChanged();

private:
    QString mColour;
};

} // namespace vindrel
