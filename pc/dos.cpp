/*
 * Serves INT 21h functions 07h, 25h and 35h on the vector table in memory, checking for a noted
 * break before each call. An extended key is split over two 07h reads: a 0 first, then its scan
 * code.
 */
#include "pc/dos.h"

#include "pc/host_key_decoder.h"
#include "pc/keyboard.h"
#include "pc/vector_table.h"

namespace pc {

namespace {
constexpr std::uint8_t k_ctrl_c = 0x03;
}

DosServices::DosServices(Memory& memory, std::function<std::uint16_t()> wait_key, std::function<void()> check_break)
  : m_memory(memory)
  , m_wait_key(std::move(wait_key))
  , m_check_break(std::move(check_break))
{
}

bool
DosServices::take_break()
{
  const bool noted = m_break_noted;
  m_break_noted = false;
  return noted;
}

std::uint8_t
DosServices::raw_console_input()
{
  // The second read of an extended key returns the saved scan code at once, with no break check or
  // wait.
  if (m_pending_scan >= 0) {
    const auto scan_code = static_cast<std::uint8_t>(m_pending_scan);
    m_pending_scan = -1;
    return scan_code;
  }
  for (;;) {
    if (take_break()) {
      return k_ctrl_c; // not checked (interrupts off): the driver hands out its ^C
    }
    const std::uint16_t key = m_wait_key();
    // A break while waiting runs DOS's check, then the wait starts again.
    if (key == k_break_key) {
      m_check_break(); // the break came while we waited
      continue;
    }
    if (key >= k_extended_key) {
      // Key 256 + 48h returns 0 now and 48h on the next call.
      m_pending_scan = key - k_extended_key;
      return 0;
    }
    return static_cast<std::uint8_t>(key);
  }
}

void
DosServices::service(Regs& regs)
{
  // The check comes before dispatch, so it runs for every function, unknown ones included.
  m_check_break();
  switch (regs.ah()) {
    case 0x07:
      regs.set_al(raw_console_input());
      return;
    case 0x25:
      // DS:DX becomes the new target of vector AL.
      write_vector(m_memory, regs.al(), far(regs.ds, regs.dx));
      return;
    case 0x35: {
      const FarPtr target = read_vector(m_memory, regs.al());
      regs.bx = target.offset;
      regs.es = target.segment;
      return;
    }
    default:
      return;
  }
}

} // namespace pc
