#include "app/decimal_value.h"

namespace app {

std::int16_t
decimal_value(const char* text)
{
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Unsigned 16-bit arithmetic wraps, so any number of digits stays defined.
  std::uint16_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
    ++text;
  }
  if (negative) {
    value = static_cast<std::uint16_t>(0u - value);
  }
  return static_cast<std::int16_t>(value);
}

} // namespace app
