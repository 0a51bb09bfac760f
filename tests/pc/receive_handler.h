// A receive interrupt handler as a driver writes it, for tests of interrupt
// delivery: it takes the byte and ends the interrupt, and notes what it saw.
#pragma once

#include "pc/machine.h"
#include "platform/runtime.h"

#include <cstdint>

namespace testing_support {

struct ReceiveHandlerState
{
  int calls = 0;
  bool interrupt_flag_inside = true;
  std::uint8_t byte = 0;
  std::uint16_t base = 0x3F8; // the UART it reads
  std::uint16_t pic = 0x20;   // the controller it ends the interrupt at (A0h: the slave, then the master)
};

inline ReceiveHandlerState g_receive;

inline void
receive_handler()
{
  ++g_receive.calls;
  g_receive.interrupt_flag_inside = pc::current_machine().interrupt_flag();
  pc::inp(static_cast<std::uint16_t>(g_receive.base + 2));
  g_receive.byte = pc::inp(g_receive.base);
  pc::outp(g_receive.pic, 0x20);
  if (g_receive.pic != 0x20) {
    pc::outp(0x20, 0x20);
  }
}

inline void
other_handler()
{
}

} // namespace testing_support
