// Interrupt-driven reception into a caller's ring: three independent channels
// A, B and C. The channel is chosen by the entry point, never by an argument;
// channel A has the plain names, B and C the suffixes _b and _c.
//
// Calling order per channel: ser_open, then any number of ser_read and
// ser_status, then ser_close; ser_open again only after ser_close. The
// driver does not detect a second open, a close without an open, or two
// channels on one port or interrupt line.
#pragma once

#include "platform/far_ptr.h"

#include <cstdint>

namespace serial {

// Opens the channel on COM `port` (low 8 bits, 1 to 4) with the ring of
// `capacity` bytes at `buffer`, which must stay valid until ser_close.
// `error_flag` (low 8 bits) non-zero stores bytes with parity or framing
// errors as FFh. `mask` 0 takes the port's default interrupt assignment;
// otherwise its low 8 bits are the AND value for the controller's mask
// register, `vector_number` the vector and `controller_port` the controller
// (20h or A0h). Hooks the vector, unmasks the line, sets IER to received data
// and OUT2. Returns 0, or -1 for a port out of range, a port the BIOS does
// not know, or a ring that would run past the end of its segment; then no
// vector is hooked and no hardware is touched. Does not reset count or
// overflow_mark.
std::int16_t ser_open(std::uint16_t port, pc::FarPtr buffer, std::uint16_t capacity, std::uint16_t error_flag,
                      std::uint16_t mask, std::uint16_t vector_number, std::uint16_t controller_port);
std::int16_t ser_open_b(std::uint16_t port, pc::FarPtr buffer, std::uint16_t capacity, std::uint16_t error_flag,
                        std::uint16_t mask, std::uint16_t vector_number, std::uint16_t controller_port);
std::int16_t ser_open_c(std::uint16_t port, pc::FarPtr buffer, std::uint16_t capacity, std::uint16_t error_flag,
                        std::uint16_t mask, std::uint16_t vector_number, std::uint16_t controller_port);

// Copies up to `n` waiting bytes, oldest first, to `destination` (room for
// `n` bytes) and returns how many. Nothing waiting, or `n` 0: returns 0 and
// changes nothing. Otherwise clears overflow_mark. Touches no hardware.
std::uint16_t ser_read(std::uint8_t* destination, std::uint16_t n);
std::uint16_t ser_read_b(std::uint8_t* destination, std::uint16_t n);
std::uint16_t ser_read_c(std::uint8_t* destination, std::uint16_t n);

// Returns the number of bytes waiting; stores 0000h, or FFFFh after a drop,
// at `mark_out` unless it is null. Changes nothing.
std::uint16_t ser_status(std::uint16_t* mark_out);
std::uint16_t ser_status_b(std::uint16_t* mark_out);
std::uint16_t ser_status_c(std::uint16_t* mark_out);

// Changes the open channel's `error_flag` as ser_open takes it: from the
// next received byte on, bytes with parity or framing errors are stored as
// FFh when its low 8 bits are non-zero, as received otherwise. One byte of
// the record changes, so the handler never sees half a setting.
void ser_set_error_flag(std::uint16_t error_flag);
void ser_set_error_flag_b(std::uint16_t error_flag);
void ser_set_error_flag_c(std::uint16_t error_flag);

// Gives back what ser_open took: the mask bit (masked again only if it was
// masked before), IER, MCR and the vector. Leaves count, overflow_mark and
// the ring as they are.
void ser_close();
void ser_close_b();
void ser_close_c();

// Far address of channel A's SerialChannel record.
pc::FarPtr ser_channel_info();

// Receive interrupt entries, one per channel: entered only through the vector
// that ser_open hooks, with interrupts disabled, which they never enable.
void ser_rx_isr();
void ser_rx_isr_b();
void ser_rx_isr_c();

} // namespace serial
