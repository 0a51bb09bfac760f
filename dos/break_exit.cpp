#include "dos/break_exit.h"

#include "platform/runtime.h"

#include <cstdint>

namespace dos {

namespace {

constexpr std::uint8_t k_ctrl_break_vector = 0x23;
constexpr std::uint8_t k_set_vector = 0x25;

void
on_break()
{
  pc::dos_exit(k_break_status);
}

} // namespace

void
hook_break_exit()
{
  const pc::FarPtr entry = pc::far_entry(&on_break);
  pc::Regs regs;
  regs.set_ah(k_set_vector);
  regs.set_al(k_ctrl_break_vector);
  regs.ds = entry.segment;
  regs.dx = entry.offset;
  pc::int86(0x21, regs);
}

} // namespace dos
