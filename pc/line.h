// The serial line between a UART and whatever its cable is plugged into.
//
// Each byte travels with the sender's rate and frame format. A receiver set
// to another rate or format hears a corrupted byte, flagged as a framing
// error, as real hardware would; the corruption is a fixed function, so runs
// repeat exactly.
#pragma once

#include "host/port_format.h"
#include "pc/time.h"

#include <cstdint>
#include <optional>

namespace pc {

// Line control register bits 0 to 5, the frame. Bits 6 and 7 (break, divisor
// latch) are the UART's own business.
inline constexpr std::uint8_t k_lcr_word_length = 0x03;   // data bits minus 5
inline constexpr std::uint8_t k_lcr_two_stop_bits = 0x04; // 1.5 with 5 data bits
inline constexpr std::uint8_t k_lcr_parity_enable = 0x08;
inline constexpr std::uint8_t k_lcr_even_parity = 0x10;
inline constexpr std::uint8_t k_lcr_stick_parity = 0x20; // parity bit fixed: 1 when odd is selected, 0 when even
inline constexpr std::uint8_t k_lcr_8n1 = 0x03;

// A line setting as the 8250 holds it: divisor latch and the frame bits of
// the line control register (word length, stop bits, parity; bits 0 to 5).
struct LineFormat
{
  std::uint16_t divisor = 12;     // 115200 / divisor bit/s; 0 counts as 65536
  std::uint8_t frame = k_lcr_8n1; // LCR bits 0-5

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
  return 5u + (f.frame & k_lcr_word_length);
}

constexpr bool
has_parity(LineFormat f)
{
  return (f.frame & k_lcr_parity_enable) != 0;
}

// 1 or 2, as a host port counts them: the 1.5 of a 5-bit word counts as 2.
constexpr unsigned
stop_bits(LineFormat f)
{
  return (f.frame & k_lcr_two_stop_bits) != 0 ? 2u : 1u;
}

// Bits on the wire for one character: start, data, parity, stop.
constexpr unsigned
bits_per_char(LineFormat f)
{
  return 1u + data_bits(f) + (has_parity(f) ? 1u : 0u) + stop_bits(f);
}

// What the parity bits of the frame select.
host::Parity parity_of(LineFormat f);

// The frame bits for a host port's word length, parity and stop bits (its
// rate aside). Precondition: data_bits 5..8, stop_bits 1 or 2.
std::uint8_t frame_of(const host::PortFormat& format);

// The divisor that makes `rate` exactly; empty when none does.
constexpr std::optional<std::uint16_t>
exact_divisor(std::uint32_t rate)
{
  if (rate == 0 || rate > k_uart_clock_rate || k_uart_clock_rate % rate != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(k_uart_clock_rate / rate);
}

// How long one character occupies the line: 260,416 ns for 8N1 at 38400.
constexpr Nanos
char_time(LineFormat f)
{
  return static_cast<Nanos>(bits_per_char(f)) * k_second * divisor_value(f) / k_uart_clock_rate;
}

// Line format of a standard rate, 8N1 unless told otherwise.
constexpr LineFormat
line_format(std::uint32_t rate, std::uint8_t frame = k_lcr_8n1)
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
