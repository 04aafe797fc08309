#pragma once

#include <cstdint>

namespace vindrel {

// Returns a * b / c through a 64-bit intermediate, rounded to the nearest
// integer with halves away from zero; -1 when c is 0 or the result does not
// fit in 32 bits (the classic multiply-divide contract every fit relies on).
inline int mulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const std::int64_t num = std::int64_t(a) * std::int64_t(b);
    const bool negative = (num < 0) != (c < 0);
    const std::uint64_t absNum = num < 0 ? std::uint64_t(-(num + 1)) + 1 : std::uint64_t(num);
    const std::uint64_t absDen = c < 0 ? std::uint64_t(-std::int64_t(c)) : std::uint64_t(c);
    // floor(|n| / |d| + 1/2), kept in integers: (2|n| + |d|) / 2|d| cannot overflow 64 bits.
    const std::uint64_t q = (2 * absNum + absDen) / (2 * absDen);
    if (q > (negative ? 2147483648ull : 2147483647ull))
        return -1;
    return negative ? int(-std::int64_t(q)) : int(q);
}

} // namespace vindrel
