/*
 * Shifts single bytes into place, so neither the host's byte order nor alignment matters; b must
 * have the full width readable.
 */
#pragma once

#include <cstdint>

namespace vindrel {

// Unsigned integers stored in file headers, read from their bytes.

constexpr std::uint32_t bigEndian16(const unsigned char *b)
{
    return std::uint32_t(b[0]) << 8 | b[1];
}

constexpr std::uint32_t bigEndian32(const unsigned char *b)
{
    return bigEndian16(b) << 16 | bigEndian16(b + 2);
}

constexpr std::uint32_t littleEndian16(const unsigned char *b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8;
}

constexpr std::uint32_t littleEndian24(const unsigned char *b)
{
    // 01 02 03 gives 0x030201; the top byte stays zero.
    return littleEndian16(b) | std::uint32_t(b[2]) << 16;
}

constexpr std::uint32_t littleEndian32(const unsigned char *b)
{
    // The upper half is already unsigned, so a last byte of 0x80 or more cannot overflow a signed
    // int.
    return littleEndian16(b) | littleEndian16(b + 2) << 16;
}

} // namespace vindrel
