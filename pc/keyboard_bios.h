// The keyboard BIOS: INT 16h's keystroke check (01h/11h) over the PC's
// keyboard buffer, and the IRQ 1 handler, which only Ctrl-Break reaches
// (other keys go straight into the buffer).
#pragma once

#include "pc/clock.h"
#include "platform/regs.h"

#include <cstdint>
#include <functional>

namespace pc {

class InterruptControllers;
class IoBus;
class Keyboard;
class Memory;

// The BIOS's Ctrl-Break interrupt, raised from IRQ 1; DOS's handler notes the break.
inline constexpr std::uint8_t k_bios_break_vector = 0x1B;
inline constexpr std::uint8_t k_keyboard_vector = 0x09;

class KeyboardBios
{
public:
  struct Hooks
  {
    // At every keystroke check, before the buffer is looked at: the
    // machine's idle point (in the real clock it may rest there).
    std::function<void()> idle;
    // A keystroke check found no key.
    std::function<void()> found_none;
    // INT n, as the BIOS's own code raises it.
    std::function<void(std::uint8_t)> interrupt;
  };

  KeyboardBios(Keyboard& keyboard, Memory& memory, IoBus& bus, InterruptControllers& controllers, const Clock& clock,
               Hooks hooks);

  // INT 16h. Returns whether the call was a dealing with the PC (anything
  // but a check that found no key), for the machine's count of them.
  bool service(Regs& regs);

  // The IRQ 1 handler at vector 09h.
  void irq1();
  // The keyboard has Ctrl-Break for the CPU: IRQ 1 is raised.
  void press_ctrl_break();
  // The host terminal has something: the next check reads it.
  void read_host_now() { m_next_host_read = m_clock.now(); }

private:
  // Fills the buffer: scripted keys due and, in the real clock no oftener
  // than the read interval, what the host terminal has sent.
  void collect_keys();

  Keyboard& m_keyboard;
  Memory& m_memory;
  IoBus& m_bus;
  InterruptControllers& m_controllers;
  const Clock& m_clock;
  Hooks m_hooks;
  bool m_ctrl_break_held = false;
  Nanos m_next_host_read = 0; // real clock: when a check reads the host terminal again
};

} // namespace pc
