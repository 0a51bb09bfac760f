#include "pc/bios.h"

#include "pc/bios_data_area.h"
#include "pc/interrupt_controllers.h"
#include "pc/io_bus.h"
#include "pc/keyboard_bios.h"
#include "pc/memory.h"
#include "pc/vector_table.h"

namespace pc {

namespace {

// Vector n points at the default handler at F000:E000h + 4n.
constexpr FarPtr k_default_handlers = far(0xF000, 0xE000);

// The BIOS's vector 71h handler (IRQ 9) sends the bus's IRQ 2 on to vector
// 0Ah, where a PC/XT has it.
enum : std::uint8_t
{
  k_irq2_vector = 0x0A,
  k_irq9_vector = 0x71,
};

// Interrupt masks the BIOS leaves: timer, keyboard, cascade and floppy open;
// on the slave IRQ 9, so a card on bus IRQ 2 works as on a PC/XT.
struct BootMasks
{
  std::uint8_t master;
  std::uint8_t slave;
};
constexpr BootMasks k_boot_masks{ 0xB8, 0xFD };

// Equipment word: the initial video mode (80x25 colour or monochrome), and
// the number of serial ports from bit 9 on.
constexpr std::uint16_t k_equipment_colour = 0x0020;
constexpr std::uint16_t k_equipment_mono = 0x0030;
constexpr unsigned k_equipment_serial_shift = 9;

FarPtr
default_handler_of(std::uint8_t vector)
{
  return k_default_handlers + static_cast<std::uint16_t>(4u * vector);
}

} // namespace

Bios::Bios(Memory& memory, IoBus& bus, InterruptControllers& controllers, KeyboardBios& keyboard,
           std::function<void(std::uint8_t)> interrupt)
  : m_memory(memory)
  , m_bus(bus)
  , m_controllers(controllers)
  , m_keyboard(keyboard)
  , m_interrupt(std::move(interrupt))
{
}

void
Bios::power_on(const MachineSetup& setup, bool colour)
{
  for (unsigned v = 0; v < 256; ++v) {
    write_vector(m_memory, static_cast<std::uint8_t>(v), default_handler_of(static_cast<std::uint8_t>(v)));
  }
  unsigned fitted = 0;
  for (std::size_t i = 0; i < setup.com.size(); ++i) {
    m_memory.write16(bda::at(static_cast<std::uint16_t>(bda::k_com_base + 2 * i)), setup.com[i].base);
    fitted += setup.com[i].base != 0 ? 1u : 0u;
  }
  const std::uint16_t video = colour ? k_equipment_colour : k_equipment_mono;
  m_memory.write16(bda::at(bda::k_equipment), static_cast<std::uint16_t>(video | (fitted << k_equipment_serial_shift)));
  m_controllers.master().write(1, k_boot_masks.master);
  m_controllers.slave().write(1, k_boot_masks.slave);
}

void
Bios::update_tick(Nanos now)
{
  const auto ticks = static_cast<std::uint64_t>(now / k_bios_tick);
  const auto count = static_cast<std::uint32_t>(ticks % bda::k_ticks_per_day);
  std::uint8_t* raw = m_memory.data();
  const std::uint32_t at = linear(bda::at(bda::k_timer_ticks));
  for (unsigned b = 0; b < 4; ++b) {
    raw[at + b] = static_cast<std::uint8_t>(count >> (8 * b));
  }
  if (ticks >= bda::k_ticks_per_day && count == 0) {
    raw[linear(bda::at(bda::k_timer_midnight))] = 1;
  }
  m_next_tick = static_cast<Nanos>(ticks + 1) * k_bios_tick;
}

bool
Bios::is_default_handler(std::uint8_t vector, FarPtr target)
{
  return target == default_handler_of(vector);
}

void
Bios::default_handler(std::uint8_t vector)
{
  if (vector == k_keyboard_vector) {
    m_keyboard.irq1();
    return;
  }
  if (vector == k_irq9_vector) {
    m_bus.write(k_slave_pic_port, Pic8259::OCW2_EOI);
    m_interrupt(k_irq2_vector);
    return;
  }
  // A hardware interrupt nobody hooked: end it at the controller(s) and return.
  if (InterruptControllers::is_slave_vector(vector)) {
    m_bus.write(k_slave_pic_port, Pic8259::OCW2_EOI);
    m_bus.write(k_master_pic_port, Pic8259::OCW2_EOI);
  } else if (InterruptControllers::is_master_vector(vector)) {
    m_bus.write(k_master_pic_port, Pic8259::OCW2_EOI);
  }
}

} // namespace pc
