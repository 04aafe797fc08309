/*
 * Tests the number field by setting its text or by sending it key and focus events, then reading
 * its text and value. The text is the real state: value() parses it as it stands, while setting,
 * stepping and leaving the field pull a number into the range. Typing passes a filter for single
 * characters, which does not ask whether the whole text is a number.
 */
#include "app/spinfield.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace vindrel;

namespace {

void typeKey(SpinField &spin, int key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // The event goes straight to the field and is handled before the call returns, so no window,
    // focus or event loop is needed.
    QApplication::sendEvent(&spin, &press);
}

void leave(SpinField &spin)
{
    // Sent by hand, so the field sees the focus leave although it never had it.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&spin, &out);
}

} // namespace

TEST(SpinEdit, ReadsTheTextAsTyped)
{
    SpinField side;
    side.setRange(64, 8000);
    struct Case {
        QString text;
        int value;
    };
    // Read unchanged, without clamping; what does not parse reads as the lower bound.
    const Case cases[] = {{"9000", 9000}, {"10", 10}, {"$40", 64}, {" 100", 100}, {"abc", 64}, {"", 64}, {"100 ", 64}};
    // 9000 and 10 lie outside 64 to 8000 and still come back as typed. A leading space is
    // accepted, but a trailing one makes the text unreadable and gives the lower bound 64.
    for (const Case &c : cases) {
        side.setText(c.text);
        EXPECT_EQ(side.value(), c.value) << c.text.toStdString();
    }
}

TEST(SpinEdit, ClampsWhenSetStepedOrLeft)
{
    SpinField size;
    size.setRange(1, 100);
    size.setValue(250);
    EXPECT_EQ(size.text(), "100");
    size.setValue(-3);
    EXPECT_EQ(size.text(), "1");
    // A step past either end stays at that end.
    size.stepBy(-1);
    EXPECT_EQ(size.value(), 1);
    size.setText("100");
    size.stepBy(1);
    EXPECT_EQ(size.value(), 100);
    // The Down key works as a step of -1.
    typeKey(size, Qt::Key_Down, "");
    EXPECT_EQ(size.value(), 99);

    // Leaving with an out-of-range number pulls it in; other text stays.
    size.setText("500");
    leave(size);
    EXPECT_EQ(size.text(), "100");
    size.setText("abc");
    // Text that is not a number cannot be clamped, so it is left for the user to see.
    leave(size);
    EXPECT_EQ(size.text(), "abc");

    // Margins have no range at all.
    SpinField margin;
    margin.setValue(-20);
    EXPECT_EQ(margin.value(), -20);
    margin.setText("-2147483648");
    // One less than the smallest 32-bit number would overflow, so the step must stop there and not
    // wrap round to a large positive value.
    margin.stepBy(-1);
    EXPECT_EQ(margin.value(), INT32_MIN);
    margin.setText("123456");
    leave(margin);
    EXPECT_EQ(margin.text(), "123456");
}

TEST(SpinEdit, TypingTakesDigitsAndSignsOnly)
{
    SpinField spin;
    spin.setText("");
    typeKey(spin, Qt::Key_1, "1");
    typeKey(spin, Qt::Key_A, "a");
    typeKey(spin, Qt::Key_Minus, "-");
    typeKey(spin, Qt::Key_Space, " ");
    typeKey(spin, Qt::Key_2, "2");
    typeKey(spin, Qt::Key_Return, "\r");
    // The letter, the space and the Return character are refused. The minus is taken even between
    // digits, since each character is judged by itself.
    EXPECT_EQ(spin.text(), "1-2");
    // Backspace carries a control character as its text and must still delete, not be refused with
    // the letters.
    typeKey(spin, Qt::Key_Backspace, "\b");
    EXPECT_EQ(spin.text(), "1-");
}

TEST(SpinEdit, TypingRefusesDigitsOfOtherScripts)
{
    struct Case {
        const char *what;
        QString typed;
        bool taken;
    };
    // Unicode counts all of these as digits, and so does QChar::isDigit, so a filter built on that
    // would let them in. Only ASCII digits may pass.
    const Case cases[] = {
        {"ASCII 7", "7", true},
        {"Arabic-Indic 3", QString(QChar(0x0663)), false},
        {"Extended Arabic-Indic 5", QString(QChar(0x06F5)), false},
        {"Devanagari 4", QString(QChar(0x096A)), false},
        {"full-width 8", QString(QChar(0xFF18)), false},
        {"Bengali 1", QString(QChar(0x09E7)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpinField spin;
        spin.setText("1");
        // With an unknown key code the text alone decides whether the character is taken.
        typeKey(spin, Qt::Key_unknown, c.typed);
        EXPECT_EQ(spin.text(), c.taken ? "1" + c.typed : QString("1"));
    }
}
