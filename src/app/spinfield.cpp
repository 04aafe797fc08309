/*
 * Holds the number only as text in the inherited line edit: reads go through parseSpinNumber,
 * while program values and steps pass through clamped before they become text. Typed keys are
 * filtered by character alone, so an out-of-range number can stand, and be read, until a step, a
 * set value or loss of focus pulls it in. One line edit signal reports changes from all these
 * paths.
 */
#include "app/spinfield.h"

#include "settings/spinnumber.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QProxyStyle>
#include <algorithm>

namespace vindrel {

namespace {

// A held arrow repeats after 400 ms, then every 100 ms.
class SpinRepeatStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_SpinBox_ClickAutoRepeatThreshold)
            return 400;
        if (hint == SH_SpinBox_ClickAutoRepeatRate || hint == SH_SpinBox_KeyPressAutoRepeatRate)
            return 100;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Only the ASCII digits: QChar::isDigit would let every script's digits in
// (Arabic-Indic, Devanagari, full-width), which no field can read.
bool isTypingAllowed(const QString &typed)
{
    const QString decimal = QLocale().decimalPoint();
    for (const QChar c : typed)
        if (!(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && !decimal.contains(c))
            return false;
    return true;
}

} // namespace

SpinField::SpinField(QWidget *parent) : QAbstractSpinBox(parent)
{
    // setStyle does not take ownership, so the style is parented to the field and deleted with it.
    auto *style = new SpinRepeatStyle;
    style->setParent(this);
    setStyle(style);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, &SpinField::textChanged);
}

void SpinField::setRange(int minValue, int maxValue)
{
    mMin = minValue;
    mMax = maxValue;
}

// Takes 64 bits so that a sum beyond int can still be pulled back. mMin must not exceed mMax, as
// std::clamp requires.
int SpinField::clamped(qint64 value) const
{
    if (!hasRange())
        return int(std::clamp<qint64>(value, INT32_MIN, INT32_MAX));
    return int(std::clamp<qint64>(value, mMin, mMax));
}

int SpinField::value() const
{
    return parseSpinNumber(text()).value_or(mMin);
}

void SpinField::setValue(int value)
{
    setText(QString::number(clamped(value)));
}

QString SpinField::text() const
{
    return lineEdit()->text();
}

void SpinField::setText(const QString &text)
{
    lineEdit()->setText(text);
}

void SpinField::stepBy(int steps)
{
    // Summed in 64 bits, since 2147483647 + 1 would overflow an int. In a range of 5 to 10, text
    // that is no number reads as 5, so a step of +1 gives 6.
    setValue(clamped(qint64(value()) + steps));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled SpinField::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State SpinField::validate(QString &, int &) const
{
    // Typing is filtered key by key; pasted text is taken as it is.
    return QValidator::Acceptable;
}

void SpinField::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
    // Enter is accepted here so that it does not travel on to the parent. Backspace and the arrows
    // carry no printable text, and Ctrl or Alt shortcuts are exempt, so they reach the base class.
    if (enter ||
        (printable && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !isTypingAllowed(typed))) {
        QApplication::beep();
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void SpinField::focusOutEvent(QFocusEvent *event)
{
    // An out-of-range number is pulled into the range; other text stays.
    if (const auto number = parseSpinNumber(text()); number && hasRange() && clamped(*number) != *number)
        setValue(*number);
    // Runs after the clamp because it emits editingFinished, whose listeners then read the
    // corrected number.
    QAbstractSpinBox::focusOutEvent(event);
}

} // namespace vindrel
