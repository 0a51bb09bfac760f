// The DOS services (INT 21h) that the tool makes, named in one place: the
// driver hooks the receive vector with them, the device phase DOS's
// Ctrl-Break exit, and the keyboard reads its keys.
#pragma once

#include "platform/far_ptr.h"
#include "platform/regs.h"
#include "platform/runtime.h"

#include <cstdint>

namespace serial::dos_call {

inline constexpr std::uint8_t k_dos_interrupt = 0x21;

// Function numbers, passed in AH.
enum class Function : std::uint8_t
{
  DirectConsoleInput = 0x07, // no echo, no Ctrl-C check
  SetVector = 0x25,          // AL the vector, DS:DX the handler
  GetVector = 0x35,          // AL the vector; the handler comes back in ES:BX
};

// The registers of a call to `function` with `al` in AL, everything else 0.
constexpr pc::Regs
request(Function function, std::uint8_t al = 0)
{
  pc::Regs regs;
  regs.set_ah(static_cast<std::uint8_t>(function));
  regs.set_al(al);
  return regs;
}

// Where vector `number` points.
inline pc::FarPtr
get_vector(std::uint8_t number)
{
  pc::Regs regs = request(Function::GetVector, number);
  pc::int86(k_dos_interrupt, regs);
  return pc::far(regs.es, regs.bx);
}

// Points vector `number` at `handler`.
inline void
set_vector(std::uint8_t number, pc::FarPtr handler)
{
  pc::Regs regs = request(Function::SetVector, number);
  regs.ds = handler.segment;
  regs.dx = handler.offset;
  pc::int86(k_dos_interrupt, regs);
}

// Waits for the next byte from the keyboard and takes it, without echo.
inline std::uint8_t
direct_console_input()
{
  pc::Regs regs = request(Function::DirectConsoleInput);
  pc::int86(k_dos_interrupt, regs);
  return regs.al();
}

} // namespace serial::dos_call
