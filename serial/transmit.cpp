/*
 * Sends bytes on a COM port by polling the UART, with no interrupts. A file-local lookup turns the
 * port number into its base and line status addresses from the driver's tables. Each exported call
 * refuses a port whose base is 0 before it touches any register. ser_putc waits for the holding
 * register and for the flow-control lines; ser_drain waits until the shift register is empty too;
 * ser_sent reads that state once and returns.
 */
#include "serial/transmit.h"

#include "platform/runtime.h"
#include "serial/driver_segment.h"
#include "serial/line_setup.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

// Where COM `port`'s registers are, from the driver's tables; base 0 for a
// port out of range or one the table holds as absent.
struct PortAddresses
{
  std::uint16_t base = 0;
  std::uint16_t line_status = 0;
};

PortAddresses
port_addresses(std::uint16_t port)
{
  if (port < 1 || port > k_port_count) {
    return {};
  }
  // The tables hold one 16-bit word per port, so COM 3 is read at table offset 4.
  const std::uint16_t index = static_cast<std::uint16_t>(port - 1);
  const std::uint16_t base = pc::peekw(k_com_base_table + static_cast<std::uint16_t>(2 * index));
  if (base == 0) {
    return {};
  }
  return { base, pc::peekw(k_line_status_ports + static_cast<std::uint16_t>(2 * index)) };
}

} // namespace

std::int16_t
ser_putc(std::uint16_t port, std::uint16_t byte)
{
  const PortAddresses at = port_addresses(port);
  if (at.base == 0) {
    return -1;
  }
  const std::uint16_t index = static_cast<std::uint16_t>(port - 1);
  // The modem status register sits one above line status (offsets 6 and 5 from the base), so it is
  // found without the base.
  const std::uint16_t modem_status = static_cast<std::uint16_t>(at.line_status + 1);

  // Every pass tests the holding register, the flags and the modem lines again.
  for (;;) {
    while ((pc::inp(at.line_status) & uart::k_lsr_thr_empty) == 0) {
    }
    const std::uint8_t flags = pc::peekb(k_flow_control_flags + index);
    // Flags of 0 mean no flow control, so the byte goes out as soon as the holding register is
    // empty.
    if (flags == 0) {
      break;
    }
    const std::uint8_t modem = pc::inp(modem_status);
    const bool cts_missing = (flags & k_flow_wait_cts) != 0 && (modem & uart::k_msr_cts) == 0;
    const bool dsr_missing = (flags & k_flow_wait_dsr) != 0 && (modem & uart::k_msr_dsr) == 0;
    if (!cts_missing && !dsr_missing) {
      break;
    }
    // Without the give-up flag the loop keeps polling until the required lines turn active, which
    // may never happen.
    if ((flags & k_flow_give_up) != 0) {
      return 1;
    }
  }

  pc::outp(static_cast<std::uint16_t>(at.base + uart::k_thr), static_cast<std::uint8_t>(byte & 0xFF));
  pc::inp(at.line_status);
  return 0;
}

std::int16_t
ser_drain(std::uint16_t port)
{
  const PortAddresses at = port_addresses(port);
  if (at.base == 0) {
    return -1;
  }
  while ((pc::inp(at.line_status) & uart::k_lsr_transmitter_empty) == 0) {
  }
  return 0;
}

std::int16_t
ser_sent(std::uint16_t port)
{
  const PortAddresses at = port_addresses(port);
  if (at.base == 0) {
    return -1;
  }
  return (pc::inp(at.line_status) & uart::k_lsr_transmitter_empty) != 0 ? 1 : 0;
}

} // namespace serial
