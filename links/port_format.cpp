#include "links/port_format.h"

namespace links {

namespace {

// Line control bits 2 to 5 (word length is bits 0 and 1, see pc::data_bits).
constexpr std::uint8_t k_lcr_two_stop_bits = 0x04;
constexpr std::uint8_t k_lcr_parity_enable = 0x08;
constexpr std::uint8_t k_lcr_even_parity = 0x10;
constexpr std::uint8_t k_lcr_stick_parity = 0x20;

Parity
parity_of(std::uint8_t frame)
{
  if ((frame & k_lcr_parity_enable) == 0) {
    return Parity::none;
  }
  const bool even = (frame & k_lcr_even_parity) != 0;
  if ((frame & k_lcr_stick_parity) != 0) {
    return even ? Parity::space : Parity::mark;
  }
  return even ? Parity::even : Parity::odd;
}

} // namespace

PortFormat
port_format_of(pc::LineFormat format)
{
  const std::uint32_t divisor = pc::divisor_value(format);
  PortFormat port;
  port.rate = (pc::k_uart_clock_rate + divisor / 2) / divisor;
  port.data_bits = pc::data_bits(format);
  port.parity = parity_of(format.frame);
  port.stop_bits = (format.frame & k_lcr_two_stop_bits) != 0 ? 2u : 1u;
  return port;
}

} // namespace links
