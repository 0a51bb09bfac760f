// The ISA bus's I/O space: which device answers at each port (ten address
// bits decoded, as on a PC), and the trace's record of every access.
#pragma once

#include "pc/clock.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class Pic8259;
class Trace;
class Uart8250;

class IoBus
{
public:
  // Ports the bus decodes: 000h..3FFh.
  static constexpr std::size_t k_port_space = 0x400;

  IoBus(Trace& trace, const Clock& clock);

  // The card's eight registers from `base` on; ports beyond the space are not decoded.
  void map_uart(std::uint16_t base, Uart8250& uart);
  // The controller's two ports, `base` and `base + 1`.
  void map_pic(std::uint16_t base, Pic8259& pic);

  // IN: the device's register, or FFh where nothing answers (an open bus).
  std::uint8_t read(std::uint16_t port);
  // OUT: to the device there; nothing where nothing answers.
  void write(std::uint16_t port, std::uint8_t value);

private:
  struct Device
  {
    Uart8250* uart = nullptr;
    Pic8259* pic = nullptr;
  };
  static constexpr std::size_t k_most_devices = 6; // four UARTs, two controllers

  void map(std::uint16_t base, std::uint16_t count, Device device);

  Trace& m_trace;
  const Clock& m_clock;
  std::array<Device, k_most_devices> m_devices{};
  std::size_t m_device_count = 0;
  std::array<std::uint8_t, k_port_space> m_map{}; // 0: nothing; n: m_devices[n - 1]
};

} // namespace pc
