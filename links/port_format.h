// A host port's character format, and how a UART's divisor and line control
// become one.
#pragma once

#include "pc/line.h"

#include <cstdint>

namespace links {

enum class Parity
{
  none,
  odd,
  even,
  mark,  // parity bit always 1 (LCR stick parity, even select clear)
  space, // parity bit always 0 (LCR stick parity, even select set)
};

struct PortFormat
{
  std::uint32_t rate = 9'600; // bit/s
  unsigned data_bits = 8;     // 5..8
  Parity parity = Parity::none;
  unsigned stop_bits = 1; // 1 or 2; with 5 data bits the hardware sends 1.5

  friend constexpr bool operator==(const PortFormat&, const PortFormat&) = default;
};

// The host port's format that carries what the UART set to `format` sends.
// The rate is 115200 / divisor to the nearest whole bit/s: exact for every
// divisor that divides 115200 (all the standard rates), otherwise within
// half a bit per second, far inside any receiver's tolerance.
PortFormat port_format_of(pc::LineFormat format);

} // namespace links
