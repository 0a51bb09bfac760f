// The DOS services the tool calls through INT 21h: 07h (console input
// without echo), 25h (set interrupt vector) and 35h (get interrupt vector);
// and DOS's side of Ctrl-Break.
//
// Ctrl-Break as DOS has it: the keyboard BIOS raises INT 1Bh, whose DOS
// handler only notes the break (the console driver holds a ^C); DOS acts on
// it at its next check, by running the program's INT 23h. A handler that
// returns lets the interrupted DOS function go on. Our DOS checks at entry to
// every function, as BREAK ON has real DOS do for most of them; real DOS
// never checks in 07h, but ours does, so a program that reads keys only
// with 07h still hears a break (real DOS hands it the ^C as a key instead).
#pragma once

#include "pc/memory.h"
#include "platform/regs.h"

#include <cstdint>
#include <functional>

namespace pc {

// DOS's Ctrl-C exit, which the program may hook; by default DOS ends the program.
inline constexpr std::uint8_t k_ctrl_break_vector = 0x23;

class DosServices
{
public:
  // `wait_key`: blocks until a key is there and takes it (1..255 a
  // character, 256 + scan code an extended key). `check_break`: DOS's check
  // for Ctrl-Break; it takes a noted break and runs INT 23h when the machine
  // allows it (interrupts enabled).
  DosServices(Memory& memory, std::function<std::uint16_t()> wait_key, std::function<void()> check_break);

  // INT 21h. Other functions leave the registers as they were.
  void service(Regs& regs);

  // DOS's INT 1Bh handler: a Ctrl-Break waits for the next check.
  void note_break() { m_break_noted = true; }
  bool break_noted() const { return m_break_noted; }
  // Takes the noted break: true once per break.
  bool take_break();

private:
  std::uint8_t raw_console_input();

  Memory& m_memory;
  std::function<std::uint16_t()> m_wait_key;
  std::function<void()> m_check_break;
  // The scan code of an extended key whose 0 byte the last 07h call returned.
  int m_pending_scan = -1;
  bool m_break_noted = false;
};

} // namespace pc
