/*
 * Gives the program's handlers far addresses 16 bytes apart in the entry segment, and runs one
 * when an interrupt vector points at its address. Vectors are read and written in memory through
 * the vector table.
 */
#include "pc/cpu.h"

#include "pc/vector_table.h"
#include "platform/program_layout.h"

#include <algorithm>

namespace pc {

namespace {

constexpr std::uint16_t k_entry_spacing = 16;
// 65536 / 16 = 4096 entries fill the segment.
constexpr std::size_t k_max_entries = 0x10000 / k_entry_spacing;

} // namespace

Cpu::Cpu(Memory& memory)
  : m_memory(memory)
{
}

std::optional<FarPtr>
Cpu::far_entry(void (*handler)())
{
  // The linear search gives a handler the same address on every later call.
  auto found = std::find(m_entries.begin(), m_entries.end(), handler);
  if (found == m_entries.end()) {
    if (m_entries.size() == k_max_entries) {
      return std::nullopt;
    }
    m_entries.push_back(handler);
    found = m_entries.end() - 1;
  }
  // The third handler, index 2, sits at offset 20h.
  return far(layout::k_entry_segment, static_cast<std::uint16_t>((found - m_entries.begin()) * k_entry_spacing));
}

FarPtr
Cpu::vector(std::uint8_t n) const
{
  return read_vector(m_memory, n);
}

void
Cpu::set_vector(std::uint8_t n, FarPtr target)
{
  write_vector(m_memory, n, target);
}

std::optional<FarPtr>
Cpu::enter(std::uint8_t vector)
{
  const FarPtr target = read_vector(m_memory, vector);
  const int index = entry_index(target);
  if (index < 0) {
    return target;
  }
  // Puts the saved interrupt flag back on every way out of the handler, an exception included.
  struct Iret
  {
    Cpu& cpu;
    bool flag;
    ~Iret() { cpu.m_interrupt_flag = flag; }
  } iret{ *this, m_interrupt_flag };
  m_interrupt_flag = false;
  m_entries[static_cast<std::size_t>(index)]();
  return std::nullopt;
}

int
Cpu::entry_index(FarPtr target) const
{
  // A wrong segment, an offset not on a 16-byte boundary, or an index past the last entry means
  // the target is not one of the program's handlers.
  if (target.segment != layout::k_entry_segment || target.offset % k_entry_spacing != 0) {
    return -1;
  }
  const std::size_t index = target.offset / k_entry_spacing;
  return index < m_entries.size() ? static_cast<int>(index) : -1;
}

} // namespace pc
