// One 8259A programmable interrupt controller. The PC has two: the master at
// 20h (vectors 08h..0Fh) and the slave at A0h (vectors 70h..77h), whose
// output is wired to the master's request line 2.
//
// What the model does, in the chip's terms:
// - Edge-triggered requests: a rising edge on IRn sets IRR bit n; the line
//   falling before the CPU acknowledges takes the request back (no spurious
//   IRQ 7 is modelled).
// - Fully nested priority, IR0 highest: a request is passed to the CPU only
//   when it is unmasked and of higher priority than every bit in service.
// - Acknowledge moves the highest request from IRR to ISR and yields the
//   vector (base + line); a master acknowledging its cascade line asks the
//   slave for the vector.
// - OCW2: non-specific EOI (20h) clears the highest in-service bit; specific
//   EOI (6xh) clears bit x. Rotation commands are taken as plain EOIs.
// - OCW3 selects whether the command port reads IRR (the default) or ISR.
// - ICW1..ICW4 are accepted in order; ICW2 sets the vector base. Automatic
//   EOI and special fully nested mode are not modelled.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

class Pic8259
{
public:
  struct Registers
  {
    std::uint8_t irr = 0;         // requests waiting
    std::uint8_t isr = 0;         // requests in service
    std::uint8_t imr = 0;         // mask (written at offset 1)
    std::uint8_t vector_base = 0; // ICW2, the high five bits
    std::uint8_t lines = 0;       // current level of IR0..IR7
    bool read_isr = false;        // OCW3: offset 0 reads ISR instead of IRR
  };

  static constexpr std::uint8_t ICW1_INIT = 0x10;
  static constexpr std::uint8_t ICW1_SINGLE = 0x02;
  static constexpr std::uint8_t ICW1_IC4 = 0x01;
  static constexpr std::uint8_t OCW3_SELECT = 0x08;
  static constexpr std::uint8_t OCW3_READ_REGISTER = 0x02;
  static constexpr std::uint8_t OCW3_READ_ISR = 0x01;
  // OCW2 with the EOI bit alone is the non-specific EOI an interrupt handler sends.
  static constexpr std::uint8_t OCW2_EOI = 0x20;
  static constexpr std::uint8_t OCW2_SPECIFIC = 0x40;
  static constexpr std::uint8_t OCW2_LEVEL = 0x07;

  // `vector_base`: 08h for the master, 70h for the slave, as the BIOS programs them.
  explicit Pic8259(std::uint8_t vector_base);

  // Offset 0 (command, IRR/ISR) or 1 (mask, ICW2..4).
  std::uint8_t read(std::uint8_t offset);
  void write(std::uint8_t offset, std::uint8_t value);
  // What read() would give, without any effect.
  std::uint8_t peek(std::uint8_t offset) const;

  // Input line IRn (0..7).
  void set_irq_line(int line, bool level);
  // The INT output: a request the CPU should take.
  bool int_output() const { return m_int; }
  // Called whenever the INT output changes.
  void set_int_callback(std::function<void(bool)> callback) { m_on_int = std::move(callback); }
  // A slave on `line` of this controller: acknowledging that line asks it.
  void set_slave(int line, Pic8259* slave);

  // The CPU's INTA cycles. Precondition: int_output(). Returns the vector.
  std::uint8_t acknowledge();

  const Registers& registers() const { return m_regs; }

private:
  void update_interrupt();
  int highest_request() const; // -1 when none can be passed on

  Registers m_regs;
  // After ICW1 the chip takes ICW2, then ICW3 unless single, then ICW4 if
  // ICW1 asked for it; offset 1 is the mask register again after that.
  enum class InitStep : std::uint8_t
  {
    operating,
    expect_icw2,
    expect_icw3,
    expect_icw4,
  };
  InitStep after_icw2() const;
  InitStep after_icw3() const { return m_ic4 ? InitStep::expect_icw4 : InitStep::operating; }

  InitStep m_init_step = InitStep::operating;
  bool m_single = false;
  bool m_ic4 = false;
  bool m_int = false;
  int m_slave_line = -1;
  Pic8259* m_slave = nullptr;
  std::function<void(bool)> m_on_int;
};

} // namespace pc
