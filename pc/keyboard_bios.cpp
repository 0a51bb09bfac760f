#include "pc/keyboard_bios.h"

#include "pc/bios_data_area.h"
#include "pc/interrupt_controllers.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/memory.h"

namespace pc {

namespace {

constexpr int k_keyboard_irq = 1;
constexpr std::uint8_t k_bios_break_flag = 0x80; // bit 7 of 0040:0071h
// How often a key check reads the host terminal while the PC runs.
constexpr Nanos k_host_read_interval = 1 * k_millisecond;

} // namespace

KeyboardBios::KeyboardBios(Keyboard& keyboard, Memory& memory, IoBus& bus, InterruptControllers& controllers,
                           const Clock& clock, Hooks hooks)
  : m_keyboard(keyboard)
  , m_memory(memory)
  , m_bus(bus)
  , m_controllers(controllers)
  , m_clock(clock)
  , m_hooks(std::move(hooks))
{
}

bool
KeyboardBios::service(Regs& regs)
{
  if (regs.ah() != 0x11 && regs.ah() != 0x01) {
    return true;
  }
  m_hooks.idle();
  collect_keys();
  regs.zf = !m_keyboard.has_key();
  if (regs.zf) {
    m_hooks.found_none();
    return false;
  }
  regs.ax = Keyboard::bios_word(m_keyboard.front());
  return true;
}

void
KeyboardBios::collect_keys()
{
  const Nanos now = m_clock.now();
  if (m_clock.is_real() && m_keyboard.has_host() && now < m_next_host_read && now < m_keyboard.next_scripted()) {
    return;
  }
  m_keyboard.collect(now);
  m_next_host_read = now + k_host_read_interval;
}

// The buffer is emptied, the BIOS's break flag set, INT 1Bh raised and the
// break word stored.
void
KeyboardBios::irq1()
{
  m_controllers.set_irq(k_keyboard_irq, false); // the scan codes are read
  if (m_ctrl_break_held) {
    m_ctrl_break_held = false;
    m_keyboard.collect(m_clock.now());
    m_keyboard.flush();
    const std::uint32_t flag = linear(bda::at(bda::k_break_flag));
    m_memory.data()[flag] = static_cast<std::uint8_t>(m_memory.data()[flag] | k_bios_break_flag);
    m_hooks.interrupt(k_bios_break_vector);
    m_keyboard.store_break_key();
  }
  m_bus.write(k_master_pic_port, Pic8259::OCW2_EOI);
}

void
KeyboardBios::press_ctrl_break()
{
  m_ctrl_break_held = true;
  m_controllers.set_irq(k_keyboard_irq, true);
}

} // namespace pc
