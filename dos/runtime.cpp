// platform/runtime.h's machine calls on a real PC: the instructions themselves.
#include "platform/runtime.h"

#include "dos/cpu.h"
#include "dos/program.h"

#include <cstddef>

namespace pc {

// interrupts.S reads and writes pc::Regs by these offsets.
static_assert(offsetof(Regs, ax) == 0 && offsetof(Regs, bx) == 2 && offsetof(Regs, cx) == 4 &&
              offsetof(Regs, dx) == 6 && offsetof(Regs, si) == 8 && offsetof(Regs, di) == 10 &&
              offsetof(Regs, ds) == 12 && offsetof(Regs, es) == 14 && offsetof(Regs, zf) == 16 &&
              offsetof(Regs, cf) == 17 && sizeof(bool) == 1);

std::uint8_t
inp(std::uint16_t port)
{
  return dos::cpu::in8(port);
}

void
outp(std::uint16_t port, std::uint8_t value)
{
  dos::cpu::out8(port, value);
}

std::uint8_t
peekb(FarPtr at)
{
  return dos::cpu::far_read8(at.segment, at.offset);
}

std::uint16_t
peekw(FarPtr at)
{
  if (at.offset == 0xFFFF) {
    // The second byte wraps to the segment's start.
    return static_cast<std::uint16_t>(peekb(at) | peekb(at + 1) << 8);
  }
  return dos::cpu::far_read16(at.segment, at.offset);
}

std::uint32_t
peekw_while(FarPtr at, std::uint16_t noted, std::uint32_t most)
{
  std::uint32_t found = 0;
  while (found < most && peekw(at) == noted) {
    ++found;
  }
  return found;
}

void
pokeb(FarPtr at, std::uint8_t value)
{
  dos::cpu::far_write8(at.segment, at.offset, value);
}

void
pokew(FarPtr at, std::uint16_t value)
{
  if (at.offset == 0xFFFF) {
    pokeb(at, static_cast<std::uint8_t>(value & 0xFF));
    pokeb(at + 1, static_cast<std::uint8_t>(value >> 8));
    return;
  }
  dos::cpu::far_write16(at.segment, at.offset, value);
}

std::uint16_t
atomic_subw(FarPtr at, std::uint16_t amount)
{
  return dos::cpu::far_subtract16(at.segment, at.offset, amount);
}

void
disable()
{
  dos::cpu::disable_interrupts();
}

void
enable()
{
  dos::cpu::enable_interrupts();
}

void
int86(std::uint8_t n, Regs& regs)
{
  dos_int86(n, &regs);
}

FarPtr
far_entry(void (*handler)())
{
  constexpr std::size_t k_stubs = sizeof dos_entry_stubs / sizeof dos_entry_stubs[0];
  std::size_t slot = 0;
  while (slot < k_stubs && dos_entry_handlers[slot] != handler && dos_entry_handlers[slot] != nullptr) {
    ++slot;
  }
  if (slot == k_stubs) {
    err_printf("more than %u interrupt handlers\n", static_cast<unsigned>(k_stubs));
    dos_exit(125);
  }
  dos_entry_handlers[slot] = handler;
  return far(dos::cpu::code_segment(), dos_entry_stubs[slot]);
}

} // namespace pc

namespace dos {

void
dos_call(pc::Regs& regs)
{
  regs.ds = cpu::code_segment();
  dos_int86(0x21, &regs);
}

} // namespace dos
