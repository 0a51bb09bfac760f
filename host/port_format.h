// A host serial port's character format: rate, word length, parity and stop
// bits, as a terminal device or a network serial server takes them.
#pragma once

#include <cstdint>

namespace host {

enum class Parity
{
  none,
  odd,
  even,
  mark,  // parity bit always 1
  space, // parity bit always 0
};

struct PortFormat
{
  std::uint32_t rate = 9'600; // bit/s
  unsigned data_bits = 8;     // 5..8
  Parity parity = Parity::none;
  unsigned stop_bits = 1; // 1 or 2; with 5 data bits the hardware sends 1.5

  friend constexpr bool operator==(const PortFormat&, const PortFormat&) = default;
};

} // namespace host
