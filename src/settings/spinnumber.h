#pragma once

#include <QString>
#include <optional>

namespace vindrel {

// Parses a spin field's whole text: optional leading spaces, an optional sign ("+" or "-"),
// then decimal digits, or a hexadecimal number introduced by "$", "x", "X", "0x" or "0X"
// (at most eight significant hexadecimal digits; values of 80000000 and above read as
// negative 32-bit numbers). A decimal number outside the 32-bit range, empty text, trailing
// characters (trailing spaces included) or anything else does not parse: nullopt.
std::optional<int> parseSpinNumber(const QString &text);

} // namespace vindrel
