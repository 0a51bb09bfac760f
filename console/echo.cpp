#include "console/echo.h"

#include "platform/runtime.h"

namespace console {

namespace {
constexpr std::uint8_t k_first_printable = 0x20;
constexpr std::uint8_t k_caret = '^';
// One past the usual caret notation: 00h shows as ^A, not ^@.
constexpr std::uint8_t k_caret_offset = 0x41;
} // namespace

void
show_rx_byte(std::uint8_t b)
{
  if (b >= k_first_printable || b == '\r' || b == '\n') {
    pc::con_putc(b);
    return;
  }
  pc::con_putc(k_caret);
  pc::con_putc(static_cast<std::uint8_t>(b + k_caret_offset));
}

} // namespace console
