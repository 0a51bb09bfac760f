/*
 * Dispatches IN and OUT on the 400h-port space to mapped UARTs and 8259s through a per-port table
 * of device numbers, and records each access in the trace when tracing is on. The register index
 * comes from the port's low three bits for a UART and its low bit for a controller, not from the
 * offset from the base.
 */
#include "pc/io_bus.h"

#include "pc/pic8259.h"
#include "pc/trace.h"
#include "pc/uart8250.h"

#include <stdexcept>

namespace pc {

IoBus::IoBus(Trace& trace, const Clock& clock)
  : m_trace(trace)
  , m_clock(clock)
{
}

void
IoBus::map_uart(std::uint16_t base, Uart8250& uart)
{
  map(base, 8, Device{ &uart, nullptr });
}

void
IoBus::map_pic(std::uint16_t base, Pic8259& pic)
{
  map(base, 2, Device{ nullptr, &pic });
}

void
IoBus::map(std::uint16_t base, std::uint16_t count, Device device)
{
  // A seventh mapping throws: the array holds six devices, and map entry n names device n - 1 so
  // that 0 can mean nothing.
  if (m_device_count == m_devices.size()) {
    throw std::logic_error("no room for another device on the I/O bus");
  }
  m_devices[m_device_count++] = device;
  for (std::uint16_t p = 0; p < count; ++p) {
    const std::size_t port = std::size_t{ base } + p;
    if (port < k_port_space) {
      // A later mapping over the same ports takes them over.
      m_map[port] = static_cast<std::uint8_t>(m_device_count);
    }
  }
}

std::uint8_t
IoBus::read(std::uint16_t port)
{
  // FFh stays when the port is past 3FFh or unmapped, and the trace records the read with that
  // value.
  std::uint8_t value = 0xFF;
  if (port < k_port_space) {
    if (const std::uint8_t n = m_map[port]; n != 0) {
      const Device& device = m_devices[n - 1];
      value = device.uart != nullptr ? device.uart->read(static_cast<std::uint8_t>(port & 7u))
                                     : device.pic->read(static_cast<std::uint8_t>(port & 1u));
    }
  }
  if (m_trace.enabled()) [[unlikely]] {
    m_trace.add(TraceEntry{ m_clock.now(), TraceEntry::Kind::port_in, port, value, {} });
  }
  return value;
}

void
IoBus::write(std::uint16_t port, std::uint8_t value)
{
  // The write is traced before the range check, so OUTs to undecoded ports appear in the trace
  // too.
  if (m_trace.enabled()) [[unlikely]] {
    m_trace.add(TraceEntry{ m_clock.now(), TraceEntry::Kind::port_out, port, value, {} });
  }
  if (port >= k_port_space) {
    return;
  }
  if (const std::uint8_t n = m_map[port]; n != 0) {
    const Device& device = m_devices[n - 1];
    if (device.uart != nullptr) {
      device.uart->write(static_cast<std::uint8_t>(port & 7u), value);
    } else {
      device.pic->write(static_cast<std::uint8_t>(port & 1u), value);
    }
  }
}

} // namespace pc
