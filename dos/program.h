// What the start-up code of a DOS program of ours calls, and what each
// program provides. Real-mode build only.
#pragma once

#include "platform/regs.h"

#include <cstdint>

// The assembly side (start.S, interrupts.S).
extern "C"
{
  // INT `number` with `regs` in and out; see interrupts.S.
  void dos_int86(std::uint32_t number, pc::Regs* regs);
  // Eight entry stubs and the handler each one calls.
  extern const std::uint16_t dos_entry_stubs[8];
  extern void (*dos_entry_handlers[8])();
  // Runs after start.S: command line, static constructors, the program's main, exit.
  [[noreturn]] void dos_start();
}

namespace dos {

// The program's own main: argv[0] is the program's path as DOS knows it (or
// empty), then the arguments from the command tail. Its result is the exit status.
int program_main(int argc, char** argv);

// INT 21h with `regs`, DS the program's own segment (for DS:DX buffers and names).
void dos_call(pc::Regs& regs);

} // namespace dos
