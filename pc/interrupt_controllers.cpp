/*
 * Joins the two 8259A controllers and routes bus IRQ lines to them: the slave's INT output drives
 * the master's cascade line, and set_irq moves bus IRQ 2 to IRQ 9 before it picks a controller by
 * number.
 */
#include "pc/interrupt_controllers.h"

#include "pc/io_bus.h"

namespace pc {

namespace {

constexpr int k_bus_irq2 = 2;
constexpr int k_redirected_irq2 = 9;

} // namespace

InterruptControllers::InterruptControllers()
{
  m_master.set_slave(k_cascade_line, &m_slave);
  m_slave.set_int_callback([this](bool level) { m_master.set_irq_line(k_cascade_line, level); });
}

void
InterruptControllers::map_onto(IoBus& bus)
{
  bus.map_pic(k_master_pic_port, m_master);
  bus.map_pic(k_slave_pic_port, m_slave);
}

void
InterruptControllers::set_irq(int irq, bool level)
{
  if (irq == k_bus_irq2) {
    irq = k_redirected_irq2;
  }
  if (irq < 8) {
    m_master.set_irq_line(irq, level);
  } else {
    m_slave.set_irq_line(irq - 8, level);
  }
}

std::uint8_t
InterruptControllers::vector_of(int irq)
{
  // IRQ 10 gives 70h + 2 = 72h; IRQ 3 gives 08h + 3 = 0Bh.
  return static_cast<std::uint8_t>((irq < 8 ? k_master_base : k_slave_base) + irq % 8);
}

bool
InterruptControllers::masked(int irq) const
{
  return ((unsigned{ controller_of(irq).peek(1) } >> (irq % 8)) & 1u) != 0;
}

} // namespace pc
