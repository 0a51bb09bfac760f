// SerialChannel: the state record of one receive channel. The records live in
// the PC's memory (their far address is handed out), so this struct only
// describes their layout: fields in this order, nothing between them.
#pragma once

#include "platform/far_ptr.h"

#include <cstddef>
#include <cstdint>

namespace serial {

struct SerialChannel
{
  std::uint16_t count;          // bytes waiting in the ring
  std::uint16_t capacity;       // ring size in bytes
  std::uint16_t base_port;      // UART I/O base address
  std::uint16_t write_offset;   // where the next received byte goes
  std::uint16_t read_offset;    // oldest unread byte
  std::uint16_t buffer_start;   // ring's first byte
  std::uint16_t buffer_segment; // segment holding the ring
  std::uint16_t buffer_end;     // one past the ring's last byte, modulo 65536
  std::uint8_t overflow_mark;   // FFh once a byte was dropped
  std::uint8_t saved_imr_bit;   // the channel's mask bit before opening
  std::uint8_t saved_mcr;       // modem control before opening
  std::uint8_t saved_ier;       // interrupt enable before opening
  pc::FarPtr old_vector;        // the hooked vector's previous address
  std::uint8_t vector;          // number of the hooked vector
  std::uint8_t error_mark;      // non-zero: bytes with parity/framing errors become FFh
  std::uint16_t pic_port;       // command port of the serving interrupt controller
};

static_assert(offsetof(SerialChannel, count) == 0);
static_assert(offsetof(SerialChannel, capacity) == 2);
static_assert(offsetof(SerialChannel, base_port) == 4);
static_assert(offsetof(SerialChannel, write_offset) == 6);
static_assert(offsetof(SerialChannel, read_offset) == 8);
static_assert(offsetof(SerialChannel, buffer_start) == 10);
static_assert(offsetof(SerialChannel, buffer_segment) == 12);
static_assert(offsetof(SerialChannel, buffer_end) == 14);
static_assert(offsetof(SerialChannel, overflow_mark) == 16);
static_assert(offsetof(SerialChannel, saved_imr_bit) == 17);
static_assert(offsetof(SerialChannel, saved_mcr) == 18);
static_assert(offsetof(SerialChannel, saved_ier) == 19);
static_assert(offsetof(SerialChannel, old_vector) == 20);
static_assert(offsetof(SerialChannel, vector) == 24);
static_assert(offsetof(SerialChannel, error_mark) == 25);
static_assert(offsetof(SerialChannel, pic_port) == 26);
static_assert(sizeof(SerialChannel) == 28);

// Field offsets within a record in the PC's memory, for peek/poke.
namespace channel_field {
inline constexpr std::uint16_t count = offsetof(SerialChannel, count);
inline constexpr std::uint16_t capacity = offsetof(SerialChannel, capacity);
inline constexpr std::uint16_t base_port = offsetof(SerialChannel, base_port);
inline constexpr std::uint16_t write_offset = offsetof(SerialChannel, write_offset);
inline constexpr std::uint16_t read_offset = offsetof(SerialChannel, read_offset);
inline constexpr std::uint16_t buffer_start = offsetof(SerialChannel, buffer_start);
inline constexpr std::uint16_t buffer_segment = offsetof(SerialChannel, buffer_segment);
inline constexpr std::uint16_t buffer_end = offsetof(SerialChannel, buffer_end);
inline constexpr std::uint16_t overflow_mark = offsetof(SerialChannel, overflow_mark);
inline constexpr std::uint16_t saved_imr_bit = offsetof(SerialChannel, saved_imr_bit);
inline constexpr std::uint16_t saved_mcr = offsetof(SerialChannel, saved_mcr);
inline constexpr std::uint16_t saved_ier = offsetof(SerialChannel, saved_ier);
inline constexpr std::uint16_t old_vector = offsetof(SerialChannel, old_vector);
inline constexpr std::uint16_t vector = offsetof(SerialChannel, vector);
inline constexpr std::uint16_t error_mark = offsetof(SerialChannel, error_mark);
inline constexpr std::uint16_t pic_port = offsetof(SerialChannel, pic_port);
} // namespace channel_field

inline constexpr std::uint8_t k_overflow = 0xFF;   // overflow_mark after a drop
inline constexpr std::uint8_t k_error_byte = 0xFF; // stored for a byte with a parity or framing error

} // namespace serial
