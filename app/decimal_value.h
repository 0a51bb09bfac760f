// The COM port argument's number, read as the C library's decimal conversion
// reads it and kept as a 16-bit signed number.
#pragma once

#include <cstdint>

namespace app {

// Skips leading blanks and tabs, takes an optional "+" or "-", then decimal
// digits up to the first other character; no digit gives 0. The result is
// taken modulo 65,536 as a 16-bit signed number ("3x" 3, "-1" -1, "COM3" 0).
// `text` must be a zero-terminated string.
std::int16_t decimal_value(const char* text);

} // namespace app
