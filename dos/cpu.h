// The few instructions of a 386 in real mode that C++ cannot say: port I/O,
// memory through a segment register, the interrupt flag, the segment
// registers' values. Real-mode build only.
//
// The compiled code addresses everything in its own segment (DS = ES = SS =
// CS, a .COM program) with 32-bit offsets whose upper half is 0. Far memory
// goes through FS, which the compiler never uses; the interrupt entry saves
// and restores it, so a handler cannot disturb an access it interrupts.
#pragma once

#include <cstdint>

namespace dos::cpu {

inline std::uint8_t
in8(std::uint16_t port)
{
  std::uint8_t value = 0;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void
out8(std::uint16_t port, std::uint8_t value)
{
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

inline std::uint8_t
far_read8(std::uint16_t segment, std::uint16_t offset)
{
  std::uint8_t value = 0;
  asm volatile("movw %w1, %%fs\n\t"
               "movb %%fs:(%2), %b0"
               : "=q"(value)
               : "r"(segment), "r"(std::uint32_t{ offset })
               : "memory");
  return value;
}

inline void
far_write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value)
{
  asm volatile("movw %w0, %%fs\n\t"
               "movb %b2, %%fs:(%1)"
               :
               : "r"(segment), "r"(std::uint32_t{ offset }), "q"(value)
               : "memory");
}

// Offset FFFFh is left to the caller: a word there would cross the end of
// the segment, which a 386 refuses in real mode.
inline std::uint16_t
far_read16(std::uint16_t segment, std::uint16_t offset)
{
  std::uint16_t value = 0;
  asm volatile("movw %w1, %%fs\n\t"
               "movw %%fs:(%2), %w0"
               : "=r"(value)
               : "r"(segment), "r"(std::uint32_t{ offset })
               : "memory");
  return value;
}

inline void
far_write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value)
{
  asm volatile("movw %w0, %%fs\n\t"
               "movw %w2, %%fs:(%1)"
               :
               : "r"(segment), "r"(std::uint32_t{ offset }), "r"(value)
               : "memory");
}

// SUB [mem],reg is one instruction, so the receive interrupt cannot fall
// between its load and its store. The old value is read in the same stretch
// with interrupts held off: returning it from the one instruction itself
// (XADD) would take a 486.
inline std::uint16_t
far_subtract16(std::uint16_t segment, std::uint16_t offset, std::uint16_t amount)
{
  std::uint16_t old = 0;
  asm volatile("pushfw\n\t"
               "cli\n\t"
               "movw %w1, %%fs\n\t"
               "movw %%fs:(%2), %w0\n\t"
               "subw %w3, %%fs:(%2)\n\t"
               "popfw"
               : "=&r"(old)
               : "r"(segment), "r"(std::uint32_t{ offset }), "r"(amount)
               : "memory", "cc");
  return old;
}

inline void
disable_interrupts()
{
  asm volatile("cli" : : : "memory");
}

inline void
enable_interrupts()
{
  asm volatile("sti" : : : "memory");
}

// The program's own segment: CS = DS = ES = SS in a .COM program.
inline std::uint16_t
code_segment()
{
  std::uint16_t segment = 0;
  asm("movw %%cs, %w0" : "=r"(segment));
  return segment;
}

// The near offset of an object of the program, as real mode sees it.
template <typename T>
std::uint16_t
offset_of(const T* object)
{
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(object));
}

} // namespace dos::cpu
