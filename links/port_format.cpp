#include "links/port_format.h"

namespace links {

PortFormat
port_format_of(pc::LineFormat format)
{
  const std::uint32_t divisor = pc::divisor_value(format);
  PortFormat port;
  port.rate = (pc::k_uart_clock_rate + divisor / 2) / divisor;
  port.data_bits = pc::data_bits(format);
  port.parity = pc::parity_of(format);
  port.stop_bits = pc::stop_bits(format);
  return port;
}

} // namespace links
