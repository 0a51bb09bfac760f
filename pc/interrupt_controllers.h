// The AT's pair of 8259A controllers: the master at 20h (IRQ 0..7, vectors
// 08h..0Fh) and the slave at A0h (IRQ 8..15, vectors 70h..77h), whose output
// is the master's line 2. A card on the bus's IRQ 2 pin reaches the slave's
// line 1 (IRQ 9), since line 2 of the master carries the cascade.
#pragma once

#include "pc/pic8259.h"

#include <cstdint>

namespace pc {

class IoBus;

inline constexpr std::uint16_t k_master_pic_port = 0x20;
inline constexpr std::uint16_t k_slave_pic_port = 0xA0;

class InterruptControllers
{
public:
  static constexpr std::uint8_t k_master_base = 0x08;
  static constexpr std::uint8_t k_slave_base = 0x70;
  static constexpr int k_cascade_line = 2;

  InterruptControllers();
  InterruptControllers(const InterruptControllers&) = delete;
  InterruptControllers& operator=(const InterruptControllers&) = delete;

  // Both controllers' ports on the bus.
  void map_onto(IoBus& bus);

  // A bus IRQ line (0..15) as a card drives it; IRQ 2 is taken to IRQ 9.
  void set_irq(int irq, bool level);

  // The vector and mask bit of controller input `irq` (0..15), as they are
  // wired (no redirection: IRQ 2 is the master's line 2).
  static std::uint8_t vector_of(int irq);
  bool masked(int irq) const;
  // The vector belongs to the master's or the slave's inputs.
  static bool is_master_vector(std::uint8_t vector) { return vector >= k_master_base && vector < k_master_base + 8; }
  static bool is_slave_vector(std::uint8_t vector) { return vector >= k_slave_base && vector < k_slave_base + 8; }

  // The master's INT output, and the CPU's acknowledge of it.
  bool int_output() const { return m_master.int_output(); }
  std::uint8_t acknowledge() { return m_master.acknowledge(); }

  Pic8259& master() { return m_master; }
  Pic8259& slave() { return m_slave; }
  const Pic8259& master() const { return m_master; }
  const Pic8259& slave() const { return m_slave; }

private:
  const Pic8259& controller_of(int irq) const { return irq < 8 ? m_master : m_slave; }

  Pic8259 m_master{ k_master_base };
  Pic8259 m_slave{ k_slave_base };
};

} // namespace pc
