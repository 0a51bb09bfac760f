// Line set-up of COM1 to COM4: rate, frame format, DTR and RTS. Also keeps
// the driver's tables of port addresses (ComBaseTable, LineStatusPorts) that
// ser_putc relies on, and the per-port FlowControlFlags.
#pragma once

#include <cstdint>

namespace serial {

// FlowControlFlags bits, one byte per port (index port - 1).
inline constexpr std::uint8_t k_flow_wait_cts = 0x01;
inline constexpr std::uint8_t k_flow_wait_dsr = 0x02;
inline constexpr std::uint8_t k_flow_give_up = 0x04; // result 1 instead of waiting

// Refreshes ComBaseTable and LineStatusPorts from the BIOS on every call,
// then programs COM `port` (1 to 4): divisor 115200 / `rate` (115 means
// 115,200 bit/s), the frame from `data_bits` (5, 6, 8, anything else 7),
// `parity` (low 8 bits: 'N' none, 'O' odd, anything else even) and
// `stop_bits` (2, anything else 1); `dtr` and `rts` above 0 set the line,
// below 0 clear it, 0 leave it. IER and OUT2 are left alone, so an open
// receive channel keeps receiving. Returns 0 when programmed or `port` is 0
// (tables only); -1 for an absent port, a port above 4 or a `rate` of 0,
// with no UART touched and interrupts left alone.
std::int16_t ser_setup(std::uint16_t port, std::uint16_t rate, std::uint16_t data_bits, std::uint16_t parity,
                       std::uint16_t stop_bits, std::int16_t dtr, std::int16_t rts);

} // namespace serial
