/*
 * Models the chip as its register set plus an initialisation step. Offset-0 writes either restart
 * initialisation (ICW1) or act as OCW3 or OCW2; offset-1 writes take ICW2..ICW4 in turn, then set
 * the mask. Each write, input edge and acknowledge ends in update_interrupt, which recomputes INT
 * and calls the callback only when it flips.
 */
#include "pc/pic8259.h"

namespace pc {

namespace {

// The highest-priority (lowest-numbered) bit set, or 8 when none.
int
lowest_bit(std::uint8_t bits)
{
  for (int i = 0; i < 8; ++i) {
    if (((unsigned{ bits } >> i) & 1u) != 0) {
      return i;
    }
  }
  return 8;
}

std::uint8_t
bit(int line)
{
  return static_cast<std::uint8_t>(1u << line);
}

} // namespace

Pic8259::Pic8259(std::uint8_t vector_base)
{
  m_regs.vector_base = vector_base;
}

std::uint8_t
Pic8259::peek(std::uint8_t offset) const
{
  if ((offset & 1u) != 0) {
    return m_regs.imr;
  }
  return m_regs.read_isr ? m_regs.isr : m_regs.irr;
}

std::uint8_t
Pic8259::read(std::uint8_t offset)
{
  return peek(offset);
}

void
Pic8259::write(std::uint8_t offset, std::uint8_t value)
{
  // ICW1 is tested first and wins over OCW3 and OCW2; it clears mask, ISR and IRR and restarts the
  // ICW sequence.
  if ((offset & 1u) == 0) {
    if ((value & ICW1_INIT) != 0) {
      m_regs.imr = 0;
      m_regs.isr = 0;
      m_regs.irr = 0;
      m_regs.read_isr = false;
      m_single = (value & ICW1_SINGLE) != 0;
      m_ic4 = (value & ICW1_IC4) != 0;
      m_init_step = InitStep::expect_icw2;
    } else if ((value & OCW3_SELECT) != 0) {
      if ((value & OCW3_READ_REGISTER) != 0) {
        m_regs.read_isr = (value & OCW3_READ_ISR) != 0;
      }
    } else if ((value & OCW2_EOI) != 0) {
      if ((value & OCW2_SPECIFIC) != 0) {
        m_regs.isr = static_cast<std::uint8_t>(m_regs.isr & ~bit(value & OCW2_LEVEL));
      } else {
        const int level = lowest_bit(m_regs.isr);
        if (level < 8) {
          m_regs.isr = static_cast<std::uint8_t>(m_regs.isr & ~bit(level));
        }
      }
    }
    update_interrupt();
    return;
  }
  switch (m_init_step) {
    case InitStep::expect_icw2:
      // The low three bits come from the line number in acknowledge, so only the high five are
      // kept.
      m_regs.vector_base = static_cast<std::uint8_t>(value & 0xF8u);
      m_init_step = after_icw2();
      break;
    case InitStep::expect_icw3:
      m_init_step = after_icw3();
      break;
    case InitStep::expect_icw4:
      m_init_step = InitStep::operating;
      break;
    case InitStep::operating:
      m_regs.imr = value;
      break;
  }
  update_interrupt();
}

Pic8259::InitStep
Pic8259::after_icw2() const
{
  return m_single ? after_icw3() : InitStep::expect_icw3;
}

void
Pic8259::set_irq_line(int line, bool level)
{
  const std::uint8_t mask = bit(line);
  const bool was = (m_regs.lines & mask) != 0;
  // Only edges count: repeating a level changes nothing, and a falling edge clears the IRR bit
  // even when it was never acknowledged.
  if (level == was) {
    return;
  }
  if (level) {
    m_regs.lines = static_cast<std::uint8_t>(m_regs.lines | mask);
    m_regs.irr = static_cast<std::uint8_t>(m_regs.irr | mask);
  } else {
    m_regs.lines = static_cast<std::uint8_t>(m_regs.lines & ~mask);
    m_regs.irr = static_cast<std::uint8_t>(m_regs.irr & ~mask);
  }
  update_interrupt();
}

void
Pic8259::set_slave(int line, Pic8259* slave)
{
  m_slave_line = line;
  m_slave = slave;
}

int
Pic8259::highest_request() const
{
  const int request = lowest_bit(static_cast<std::uint8_t>(m_regs.irr & ~m_regs.imr));
  const int in_service = lowest_bit(m_regs.isr);
  // For example, unmasked IRR 09h with ISR 02h gives 0, since 0 outranks 1; with ISR 01h it gives
  // -1, because 0 is not below 0.
  return (request < in_service) ? request : -1;
}

void
Pic8259::update_interrupt()
{
  // INT stays low until the ICW sequence is finished, whatever is pending.
  const bool level = m_init_step == InitStep::operating && highest_request() >= 0;
  if (level != m_int) {
    m_int = level;
    if (m_on_int) {
      m_on_int(level);
    }
  }
}

std::uint8_t
Pic8259::acknowledge()
{
  const int line = highest_request();
  if (line < 0) {
    // Nothing to take: the chip answers with IR7's vector.
    return static_cast<std::uint8_t>(m_regs.vector_base | 7u);
  }
  m_regs.isr = static_cast<std::uint8_t>(m_regs.isr | bit(line));
  m_regs.irr = static_cast<std::uint8_t>(m_regs.irr & ~bit(line));
  std::uint8_t vector = static_cast<std::uint8_t>(m_regs.vector_base | static_cast<unsigned>(line));
  // The master still marks its cascade line in service, but the vector is the slave's own.
  if (line == m_slave_line && m_slave != nullptr) {
    vector = m_slave->acknowledge();
  }
  update_interrupt();
  return vector;
}

} // namespace pc
