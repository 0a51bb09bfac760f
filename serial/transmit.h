// Polled transmission of one byte, with the optional CTS/DSR wait of the
// port's FlowControlFlags.
#pragma once

#include <cstdint>

namespace serial {

// Waits (without limit) for the transmit holding register of COM `port` to
// be empty and for the modem lines its flow-control flags require, then
// writes the low 8 bits of `byte`. Does not wait for the byte to leave.
// Returns 0 when written, 1 when the give-up flag is set and a required line
// was inactive (nothing sent), -1 for a port outside 1 to 4 or one that
// ComBaseTable holds as absent (every port until ser_setup has run once).
std::int16_t ser_putc(std::uint16_t port, std::uint16_t byte);

// Waits (without limit) until the transmitter of COM `port` is empty: the
// last byte written has left the shift register, stop bits included (LSR's
// TEMT). Returns 0 then, or -1 for a port ser_putc would refuse.
std::int16_t ser_drain(std::uint16_t port);

// Whether the transmitter of COM `port` is empty now (TEMT): 1 when it is,
// 0 while a byte is still going out, -1 for a port ser_putc would refuse.
std::int16_t ser_sent(std::uint16_t port);

} // namespace serial
