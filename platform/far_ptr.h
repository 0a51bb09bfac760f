// Real-mode far addresses: the form in which the tool hands out and hooks
// everything that lives in the PC's memory.
#pragma once

#include <cstdint>

namespace pc {

// Offset word first, then segment word: the order a far pointer has in memory
// and on the stack of a real-mode program.
struct FarPtr
{
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;

  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};
static_assert(sizeof(FarPtr) == 4);

inline constexpr std::uint32_t k_address_space = 0x10'0000; // 1 MiB

// The 20-bit physical address; like an 8086, anything past 1 MiB wraps.
constexpr std::uint32_t
linear(FarPtr p)
{
  return ((std::uint32_t{ p.segment } << 4) + p.offset) & (k_address_space - 1);
}

constexpr FarPtr
far(std::uint16_t segment, std::uint16_t offset)
{
  return FarPtr{ offset, segment };
}

// Offset arithmetic stays inside the segment, as it does in real mode.
constexpr FarPtr
operator+(FarPtr p, std::uint16_t delta)
{
  return FarPtr{ static_cast<std::uint16_t>(p.offset + delta), p.segment };
}

} // namespace pc
