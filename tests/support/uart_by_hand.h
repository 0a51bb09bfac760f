// A serial port set up by hand at the ports, as the tool's driver would do
// it, for the PC's own tests and benchmarks: no driver of ours in between.
#pragma once

#include "pc/far_ptr.h"
#include "pc/regs.h"
#include "pc/runtime.h"

#include <cstdint>

namespace testing_support {

// Points interrupt vector `n` at `handler` through DOS (INT 21h, AH=25h).
inline void
hook_vector(std::uint8_t n, void (*handler)())
{
  pc::Regs r;
  r.ax = static_cast<std::uint16_t>(0x2500 | n);
  const pc::FarPtr entry = pc::far_entry(handler);
  r.ds = entry.segment;
  r.dx = entry.offset;
  pc::int86(0x21, r);
}

// The UART at `base` at 38400 8N1 with its received-data interrupt on:
// divisor 3, the frame, its line (`irq_bit`) unmasked at the controller at
// `pic`, the interrupt enable and `mcr` (OUT2 for the interrupt to reach
// the controller).
inline void
receive_at_38400(std::uint16_t base, std::uint16_t pic, std::uint8_t irq_bit, std::uint8_t mcr)
{
  const auto port = [base](int offset) { return static_cast<std::uint16_t>(base + offset); };
  pc::outp(port(3), 0x80);
  pc::outp(port(0), 3);
  pc::outp(port(1), 0);
  pc::outp(port(3), 0x03);
  const auto mask_port = static_cast<std::uint16_t>(pic + 1);
  pc::outp(mask_port, static_cast<std::uint8_t>(pc::inp(mask_port) & ~irq_bit));
  pc::outp(port(1), 0x01);
  pc::outp(port(4), mcr);
}

} // namespace testing_support
