#include "dos/round_down.h"

#include <cstdint>
#include <cstring>

namespace dos {

double
round_down(double value)
{
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FFu) - 1023;
  if (exponent >= 52) {
    return value; // already whole, or infinite, or not a number
  }
  const bool negative = (bits >> 63) != 0;
  if (exponent < 0) {
    // |value| < 1: 0 keeps its sign, anything below 0 goes to -1.
    const bool zero = (bits << 1) == 0;
    return negative && !zero ? -1.0 : value * 0.0;
  }
  const std::uint64_t fraction_bits = (std::uint64_t{ 1 } << (52 - exponent)) - 1;
  if ((bits & fraction_bits) == 0) {
    return value;
  }
  bits &= ~fraction_bits;
  double whole = 0.0;
  std::memcpy(&whole, &bits, sizeof whole);
  return negative ? whole - 1.0 : whole;
}

} // namespace dos
