// The CPU as the program sees it: the interrupt flag, the vector table, and
// the far entries that stand for the program's own functions (its interrupt
// handlers) at far addresses the vector table can hold.
#pragma once

#include "pc/memory.h"
#include "platform/far_ptr.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pc {

class Cpu
{
public:
  explicit Cpu(Memory& memory);

  bool interrupt_flag() const { return m_interrupt_flag; }
  void set_interrupt_flag(bool on) { m_interrupt_flag = on; }

  // The far address of `handler` (the same one every time), or nothing when
  // the entry segment is full.
  std::optional<FarPtr> far_entry(void (*handler)());

  // Where vector `n` points.
  FarPtr vector(std::uint8_t n) const;
  void set_vector(std::uint8_t n, FarPtr target);

  // An INT or IRQ through `vector`. When it points at one of the program's
  // far entries, that handler runs as an interrupt handler does: IF cleared
  // on entry, the old flag back on return (IRET), also when the handler
  // leaves by an exception (a test's exit); then nothing is returned.
  // Otherwise nothing runs and the target is returned, for the BIOS.
  std::optional<FarPtr> enter(std::uint8_t vector);

private:
  // The far entry at `target`, or -1.
  int entry_index(FarPtr target) const;

  Memory& m_memory;
  bool m_interrupt_flag = true;
  std::vector<void (*)()> m_entries;
};

} // namespace pc
