#include "settings/spinnumber.h"

#include <cstdint>

namespace vindrel {

namespace {

int decimalDigit(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'0' && u <= u'9' ? u - u'0' : -1;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Length of the prefix that introduces a hexadecimal number at pos, or 0 for none.
qsizetype hexPrefixLength(const QString &text, qsizetype pos)
{
    const auto at = [&](qsizetype i) { return i < text.size() ? text[i].unicode() : u'\0'; };
    if (at(pos) == u'$' || at(pos) == u'x' || at(pos) == u'X')
        return 1;
    if (at(pos) == u'0' && (at(pos + 1) == u'x' || at(pos + 1) == u'X'))
        return 2;
    return 0;
}

// Reads hexadecimal digits up to the end of the text as a 32-bit pattern. Leading zeros
// are free; a ninth significant digit does not fit and fails.
std::optional<std::uint32_t> readHex(const QString &text, qsizetype pos)
{
    if (pos >= text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hexDigit(text[pos]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + std::uint64_t(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return std::uint32_t(value);
}

// Reads decimal digits up to the end of the text; limit is the largest magnitude allowed.
std::optional<std::uint32_t> readDecimal(const QString &text, qsizetype pos, std::uint32_t limit)
{
    if (pos >= text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = decimalDigit(text[pos]);
        if (digit < 0)
            return std::nullopt;
        value = value * 10 + std::uint64_t(digit);
        if (value > limit)
            return std::nullopt;
    }
    return std::uint32_t(value);
}

} // namespace

std::optional<int> parseSpinNumber(const QString &text)
{
    qsizetype pos = 0;
    while (pos < text.size() && text[pos] == u' ')
        ++pos;

    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }

    // A hexadecimal number is a 32-bit pattern, so $FFFFFFFF is -1 and a sign negates
    // the pattern with wrap-around.
    if (const qsizetype prefix = hexPrefixLength(text, pos)) {
        const auto bits = readHex(text, pos + prefix);
        if (!bits)
            return std::nullopt;
        return std::int32_t(negative ? 0u - *bits : *bits);
    }

    const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
    const auto magnitude = readDecimal(text, pos, limit);
    if (!magnitude)
        return std::nullopt;
    return std::int32_t(negative ? 0u - *magnitude : *magnitude);
}

} // namespace vindrel
