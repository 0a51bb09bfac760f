// The 8250/16450 UART and 8259A interrupt controller as the driver programs
// them: register offsets from a port's base address and the bits it uses.
#pragma once

#include <cstdint>

namespace serial::uart {

// Offsets from the base address. +0 and +1 are the divisor latch while the
// line control register's bit 7 is set, the data and interrupt enable
// registers otherwise.
inline constexpr std::uint16_t k_rbr = 0; // receive buffer (read)
inline constexpr std::uint16_t k_thr = 0; // transmit holding register (write)
inline constexpr std::uint16_t k_dll = 0; // divisor low byte (latch selected)
inline constexpr std::uint16_t k_ier = 1; // interrupt enable
inline constexpr std::uint16_t k_dlm = 1; // divisor high byte (latch selected)
inline constexpr std::uint16_t k_iir = 2; // interrupt identification (read)
inline constexpr std::uint16_t k_lcr = 3; // line control
inline constexpr std::uint16_t k_mcr = 4; // modem control
inline constexpr std::uint16_t k_lsr = 5; // line status
inline constexpr std::uint16_t k_msr = 6; // modem status

inline constexpr std::uint8_t k_ier_received_data = 0x01;

inline constexpr std::uint8_t k_lcr_divisor_latch = 0x80;

inline constexpr std::uint8_t k_mcr_dtr = 0x01;
inline constexpr std::uint8_t k_mcr_rts = 0x02;
inline constexpr std::uint8_t k_mcr_out2 = 0x08; // gates the card's IRQ line

inline constexpr std::uint8_t k_lsr_data_ready = 0x01;
inline constexpr std::uint8_t k_lsr_parity_error = 0x04;
inline constexpr std::uint8_t k_lsr_framing_error = 0x08;
inline constexpr std::uint8_t k_lsr_thr_empty = 0x20;
inline constexpr std::uint8_t k_lsr_transmitter_empty = 0x40; // THR and shift register

inline constexpr std::uint8_t k_msr_cts = 0x10;
inline constexpr std::uint8_t k_msr_dsr = 0x20;

} // namespace serial::uart

namespace serial::pic {

inline constexpr std::uint16_t k_first_command = 0x20;
inline constexpr std::uint16_t k_second_command = 0xA0;
inline constexpr std::uint16_t k_mask_offset = 1;        // mask register is command port + 1
inline constexpr std::uint8_t k_end_of_interrupt = 0x20; // non-specific

} // namespace serial::pic
