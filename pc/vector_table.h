// The CPU's interrupt vector table at 0000:0000: 256 far pointers, offset
// word then segment word. The one place that reads and writes a slot.
#pragma once

#include "pc/memory.h"
#include "platform/far_ptr.h"

#include <cstdint>

namespace pc {

constexpr FarPtr
vector_slot(std::uint8_t n)
{
  return far(0, static_cast<std::uint16_t>(n * 4u));
}

inline FarPtr
read_vector(const Memory& memory, std::uint8_t n)
{
  const FarPtr slot = vector_slot(n);
  return far(memory.read16(slot + 2), memory.read16(slot));
}

inline void
write_vector(Memory& memory, std::uint8_t n, FarPtr target)
{
  const FarPtr slot = vector_slot(n);
  memory.write16(slot, target.offset);
  memory.write16(slot + 2, target.segment);
}

} // namespace pc
