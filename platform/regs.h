// Register block for software interrupts (INT 10h, 16h, 21h), as a DOS C
// runtime's int86x() passes it.
#pragma once

#include <cstdint>

namespace pc {

struct Regs
{
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t ds = 0;
  std::uint16_t es = 0;
  bool zf = false; // zero flag after the call
  bool cf = false; // carry flag after the call

  constexpr std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  constexpr std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
  constexpr std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
  constexpr std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
  constexpr std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
  constexpr void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
  constexpr void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
};

} // namespace pc
