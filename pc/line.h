// The serial line between a UART and whatever its cable is plugged into.
//
// Each byte travels with the sender's rate and frame format. A receiver set
// to another rate or format hears a corrupted byte, flagged as a framing
// error, as real hardware would; the corruption is a fixed function, so runs
// repeat exactly.
#pragma once

#include "pc/time.h"

#include <cstdint>

namespace pc {

// A line setting as the 8250 holds it: divisor latch and the frame bits of
// the line control register (word length, stop bits, parity; bits 0 to 5).
struct LineFormat
{
  std::uint16_t divisor = 12; // 115200 / divisor bit/s; 0 counts as 65536
  std::uint8_t frame = 0x03;  // LCR bits 0-5; 03h is 8N1

  friend constexpr bool operator==(LineFormat, LineFormat) = default;
};

inline constexpr std::uint32_t k_uart_clock_rate = 115'200; // 1.8432 MHz / 16

constexpr std::uint32_t
divisor_value(LineFormat f)
{
  return f.divisor == 0 ? 65'536u : f.divisor;
}

// Bit rate of the format, rounded down (115200 / divisor).
constexpr std::uint32_t
bit_rate(LineFormat f)
{
  return k_uart_clock_rate / divisor_value(f);
}

constexpr unsigned
data_bits(LineFormat f)
{
  return 5u + (f.frame & 0x03u);
}

// Bits on the wire for one character: start, data, parity, stop.
constexpr unsigned
bits_per_char(LineFormat f)
{
  const bool parity = (f.frame & 0x08u) != 0;
  const bool two_stop = (f.frame & 0x04u) != 0;
  return 1u + data_bits(f) + (parity ? 1u : 0u) + (two_stop ? 2u : 1u);
}

// How long one character occupies the line: 260,416 ns for 8N1 at 38400.
constexpr Nanos
char_time(LineFormat f)
{
  return static_cast<Nanos>(bits_per_char(f)) * k_second * divisor_value(f) / k_uart_clock_rate;
}

// Line format of a standard rate, 8N1 unless told otherwise.
constexpr LineFormat
line_format(std::uint32_t rate, std::uint8_t frame = 0x03)
{
  return LineFormat{ static_cast<std::uint16_t>(k_uart_clock_rate / rate), frame };
}

struct LineByte
{
  std::uint8_t data = 0;
  LineFormat format{};
};

struct ReceivedByte
{
  std::uint8_t data = 0;
  bool framing_error = false;
};

// What a receiver set to `receiver` hears when `sent` arrives. Same format:
// the byte itself. Otherwise a corrupted byte with the framing-error bit.
ReceivedByte receive_as(LineByte sent, LineFormat receiver);

} // namespace pc
