/*
 * Pins down which texts parseSpinNumber reads as an int: the whole text must be a decimal or
 * prefixed hexadecimal number, or the result is nullopt. A table covers the accepted forms and
 * limits, and two further tests cover digits outside ASCII and reading back written numbers.
 */
#include "settings/spinnumber.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace vindrel {
namespace {

TEST(SpinNumber, ParsesWholeTextOrNothing)
{
    struct Case {
        const char *text;
        std::optional<int> expected;
    };
    // Decimals must fit an int, but hexadecimal may fill all 32 bits: 2147483648 is refused while
    // $80000000 gives INT_MIN. A minus then negates with wrapping, so -$FFFFFFFF is -(-1) = 1 and
    // -$80000000 stays INT_MIN. Leading spaces are skipped; a tab or a trailing space is not.
    const Case cases[] = {
        // decimal, with leading spaces and signs
        {"0", 0},
        {"12", 12},
        {" 12", 12},
        {"   -5", -5},
        {"+7", 7},
        {"-20", -20},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"0000000002147483647", INT_MAX},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"+2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        // hexadecimal, every prefix and either letter case
        {"$1F", 31},
        {"x1f", 31},
        {"X1F", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"-$10", -16},
        {"+$10", 16},
        {" $a", 10},
        {"$7FFFFFFF", INT_MAX},
        {"$80000000", INT_MIN},
        {"$FFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", INT_MIN},
        {"$100000000", std::nullopt},
        // leading zeros are not significant digits
        {"$000000001", 1},
        {"0x00000000FFFFFFFF", -1},
        // not numbers
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"x", std::nullopt},
        {"0x", std::nullopt},
        {"-0x", std::nullopt},
        {"12 ", std::nullopt},
        {"1.5", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
        {"$1G", std::nullopt},
        {"- 5", std::nullopt},
        {"+-5", std::nullopt},
        {"\t5", std::nullopt},
        {"5x", std::nullopt},
        {"0$10", std::nullopt},
        {"$-10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSpinNumber(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(SpinNumber, RefusesDigitsOutsideAscii)
{
    // Arabic-Indic and full-width digits are digits to Unicode, not to a spin field.
    EXPECT_EQ(parseSpinNumber(QStringLiteral("\u0661\u0662")), std::nullopt);
    EXPECT_EQ(parseSpinNumber(QStringLiteral("\uFF11")), std::nullopt);
    // The full-width letter A is no hexadecimal digit either.
    EXPECT_EQ(parseSpinNumber(QStringLiteral("$\uFF21")), std::nullopt);
}

TEST(SpinNumber, ReadsBackEveryDecimalItWrites)
{
    for (const int value : {INT_MIN, INT_MIN + 1, -65536, -1, 0, 1, 64, 8000, 65535, INT_MAX - 1, INT_MAX}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parseSpinNumber(QString::number(value)), value);
        // The cast gives the 32-bit pattern of a negative value: -1 is written as $ffffffff and
        // must read back as -1.
        EXPECT_EQ(parseSpinNumber(QStringLiteral("$") + QString::number(uint(value), 16)), value);
    }
}

} // namespace
} // namespace vindrel
