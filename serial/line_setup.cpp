/*
 * Programs a COM port's UART from the caller's numbers. ser_setup first copies the BIOS COM base
 * words into the driver's ComBaseTable and LineStatusPorts, then checks the port and rate. With
 * interrupts disabled it writes the divisor through the latch, the frame byte to LCR and the DTR
 * and RTS bits to MCR. line_control, divisor_for and apply_line turn the arguments into those
 * register values.
 */
#include "serial/line_setup.h"

#include "platform/runtime.h"
#include "serial/driver_segment.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

constexpr std::uint32_t k_divisor_numerator = 115'200;
// A 16-bit rate cannot say 115,200: 115 stands for it.
constexpr std::uint16_t k_rate_115200 = 115;

constexpr std::uint8_t k_lcr_parity_none = 0x00;
constexpr std::uint8_t k_lcr_parity_odd = 0x08;
constexpr std::uint8_t k_lcr_parity_even = 0x18;
constexpr std::uint8_t k_lcr_two_stop_bits = 0x04;
constexpr std::uint8_t k_lcr_five_bits = 0x00;
constexpr std::uint8_t k_lcr_six_bits = 0x01;
constexpr std::uint8_t k_lcr_seven_bits = 0x02;
constexpr std::uint8_t k_lcr_eight_bits = 0x03;

constexpr std::uint8_t
line_control(std::uint16_t data_bits, std::uint16_t parity, std::uint16_t stop_bits)
{
  std::uint8_t value = 0;
  // Only the low 8 bits of parity are looked at, and the match is case-sensitive, so 'n' or 'o'
  // selects even parity.
  switch (static_cast<std::uint8_t>(parity & 0xFF)) {
    case 'N':
      value = k_lcr_parity_none;
      break;
    case 'O':
      value = k_lcr_parity_odd;
      break;
    default:
      value = k_lcr_parity_even;
      break;
  }
  if (stop_bits == 2) {
    value |= k_lcr_two_stop_bits;
  }
  switch (data_bits) {
    case 5:
      value |= k_lcr_five_bits;
      break;
    case 6:
      value |= k_lcr_six_bits;
      break;
    case 8:
      value |= k_lcr_eight_bits;
      break;
    default:
      value |= k_lcr_seven_bits;
      break;
  }
  return value;
}

// Worked example: 7 data bits give 02h, even parity 18h and one stop bit nothing, so
// line_control(7, 'E', 1) is 1Ah.
static_assert(line_control(8, 'N', 1) == 0x03);
static_assert(line_control(7, 'E', 1) == 0x1A);
static_assert(line_control(7, 'O', 2) == 0x0E);

constexpr std::uint16_t
divisor_for(std::uint16_t rate)
{
  // 115 must be caught before the division, because 115200 / 115 would give a divisor of 1001.
  if (rate == k_rate_115200) {
    return 1;
  }
  // Example: a rate of 9600 gives 115200 / 9600 = 12. A rate of 1 gives 115200, whose low 16 bits
  // are C200h.
  return static_cast<std::uint16_t>(k_divisor_numerator / rate); // low 16 bits of the quotient
}

static_assert(divisor_for(115) == 1);
static_assert(divisor_for(110) == 1047);
static_assert(divisor_for(1) == 0xC200);

constexpr std::uint8_t
apply_line(std::uint8_t mcr, std::int16_t request, std::uint8_t bit)
{
  if (request > 0) {
    return static_cast<std::uint8_t>(mcr | bit);
  }
  if (request < 0) {
    return static_cast<std::uint8_t>(mcr & ~bit);
  }
  return mcr;
}

void
refresh_port_tables()
{
  // All four ports are copied on every call, so the tables hold the BIOS words as they are at this
  // call. An absent port gets base 0, and its status entry is 0 plus the LSR offset.
  for (std::uint16_t i = 0; i < k_port_count; ++i) {
    const std::uint16_t at = static_cast<std::uint16_t>(2 * i);
    const std::uint16_t base = pc::peekw(k_bios_com_table + at);
    pc::pokew(k_com_base_table + at, base);
    pc::pokew(k_line_status_ports + at, static_cast<std::uint16_t>(base + uart::k_lsr));
  }
}

} // namespace

std::int16_t
ser_setup(std::uint16_t port, std::uint16_t rate, std::uint16_t data_bits, std::uint16_t parity,
          std::uint16_t stop_bits, std::int16_t dtr, std::int16_t rts)
{
  refresh_port_tables();
  if (port == 0) {
    return 0;
  }
  if (port > k_port_count) {
    return -1;
  }
  // This reads from the table that was just refreshed, so it equals the BIOS word for the port.
  const std::uint16_t base = pc::peekw(k_com_base_table + static_cast<std::uint16_t>(2 * (port - 1)));
  if (base == 0) {
    return -1;
  }
  if (rate == 0) {
    return -1; // no divisor exists; the line stays as it was
  }
  const std::uint16_t divisor = divisor_for(rate);
  const auto reg = [base](std::uint16_t offset) { return static_cast<std::uint16_t>(base + offset); };

  // While the latch is selected, +0 and +1 are not the receive buffer and
  // IER: the receive handler must not run.
  pc::disable();
  // With the latch bit set, the writes to +0 and +1 load DLL and DLM. The frame byte written next
  // replaces all of LCR, and line_control's values stay within 1Fh.
  pc::outp(reg(uart::k_lcr), uart::k_lcr_divisor_latch);
  pc::outp(reg(uart::k_dll), static_cast<std::uint8_t>(divisor & 0xFF));
  pc::outp(reg(uart::k_dlm), static_cast<std::uint8_t>(divisor >> 8));
  pc::outp(reg(uart::k_lcr), line_control(data_bits, parity, stop_bits));

  // MCR is read and then modified, so OUT2 and every bit other than DTR and RTS keep their current
  // state.
  std::uint8_t mcr = pc::inp(reg(uart::k_mcr));
  mcr = apply_line(mcr, dtr, uart::k_mcr_dtr);
  mcr = apply_line(mcr, rts, uart::k_mcr_rts);
  pc::outp(reg(uart::k_mcr), mcr);
  // Interrupts are enabled on return whatever their state was when ser_setup was called.
  pc::enable();
  return 0;
}

} // namespace serial
