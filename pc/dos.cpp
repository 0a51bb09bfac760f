#include "pc/dos.h"

#include "pc/host_key_decoder.h"

namespace pc {

DosServices::DosServices(Memory& memory, std::function<std::uint16_t()> wait_key)
  : m_memory(memory)
  , m_wait_key(std::move(wait_key))
{
}

void
DosServices::service(Regs& regs)
{
  switch (regs.ah()) {
    case 0x07: {
      if (m_pending_scan >= 0) {
        regs.set_al(static_cast<std::uint8_t>(m_pending_scan));
        m_pending_scan = -1;
        return;
      }
      const std::uint16_t key = m_wait_key();
      if (key >= k_extended_key) {
        m_pending_scan = key - k_extended_key;
        regs.set_al(0);
      } else {
        regs.set_al(static_cast<std::uint8_t>(key));
      }
      return;
    }
    case 0x25: {
      const FarPtr at = vector_address(regs.al());
      m_memory.write16(at, regs.dx);
      m_memory.write16(at + 2, regs.ds);
      return;
    }
    case 0x35: {
      const FarPtr at = vector_address(regs.al());
      regs.bx = m_memory.read16(at);
      regs.es = m_memory.read16(at + 2);
      return;
    }
    default:
      return;
  }
}

} // namespace pc
