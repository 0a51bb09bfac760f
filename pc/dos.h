// The DOS services the tool calls through INT 21h: 07h (console input
// without echo), 25h (set interrupt vector) and 35h (get interrupt vector).
#pragma once

#include "pc/memory.h"
#include "pc/regs.h"

#include <cstdint>
#include <functional>

namespace pc {

class DosServices
{
public:
  // `wait_key`: blocks until a key is there and takes it (1..255 a
  // character, 256 + scan code an extended key).
  DosServices(Memory& memory, std::function<std::uint16_t()> wait_key);

  // INT 21h. Other functions leave the registers as they were.
  void service(Regs& regs);

  static FarPtr vector_address(std::uint8_t n) { return far(0, static_cast<std::uint16_t>(n * 4u)); }

private:
  Memory& m_memory;
  std::function<std::uint16_t()> m_wait_key;
  // The scan code of an extended key whose 0 byte the last 07h call returned.
  int m_pending_scan = -1;
};

} // namespace pc
