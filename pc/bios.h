// The system BIOS: what power-on leaves in the vector table, the data area
// and the interrupt controllers; the timer tick in the data area; and the
// default handlers its vectors point at (F000:E000h + 4n for vector n).
#pragma once

#include "pc/machine_setup.h"
#include "pc/time.h"
#include "platform/far_ptr.h"

#include <cstdint>
#include <functional>

namespace pc {

class InterruptControllers;
class IoBus;
class KeyboardBios;
class Memory;

class Bios
{
public:
  // `interrupt`: INT n, as the BIOS's own code raises it.
  Bios(Memory& memory, IoBus& bus, InterruptControllers& controllers, KeyboardBios& keyboard,
       std::function<void(std::uint8_t)> interrupt);

  // Every vector at its default handler, the COM base words and the
  // equipment word for the fitted cards and adapter, the controllers' masks.
  void power_on(const MachineSetup& setup, bool colour);

  // The tick count (and the midnight flag) at `now`; when the next tick is due.
  void update_tick(Nanos now);
  Nanos next_tick() const { return m_next_tick; }

  // Whether `target` is the BIOS's own default handler for `vector`.
  static bool is_default_handler(std::uint8_t vector, FarPtr target);
  // Runs that default handler: the keyboard's IRQ 1, IRQ 9 sent on to
  // INT 0Ah, an end of interrupt for other hardware interrupts; nothing for
  // a software interrupt.
  void default_handler(std::uint8_t vector);

private:
  Memory& m_memory;
  IoBus& m_bus;
  InterruptControllers& m_controllers;
  KeyboardBios& m_keyboard;
  std::function<void(std::uint8_t)> m_interrupt;
  Nanos m_next_tick = 0;
};

} // namespace pc
