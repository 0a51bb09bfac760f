/*
 * Queues the PC's pending keys: collect() releases scripted keys once their time is reached, then
 * appends bytes the host terminal has ready, decoded into key values. bios_word turns a key value
 * into the word INT 16h returns.
 */
#include "pc/keyboard.h"

#include "pc/host_key_decoder.h"

#include <algorithm>

namespace pc {

Keyboard::Keyboard(std::vector<ScriptedKey> script, HostTerminal* host)
  : m_script(std::move(script))
  , m_host(host)
{
  // stable_sort keeps keys with equal times in script order, so they enter the buffer as written.
  std::stable_sort(m_script.begin(), m_script.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; });
}

void
Keyboard::collect(Nanos now)
{
  while (m_next < m_script.size() && m_script[m_next].at <= now) {
    m_buffer.push_back(m_script[m_next].code);
    ++m_next;
  }
  // Host keys follow the scripted keys released in the same call, whatever their times.
  if (has_host()) {
    m_host_bytes.clear();
    m_host->read_available(m_host_bytes);
    if (!m_host_bytes.empty()) {
      m_decoded.clear();
      decode_host_keys(m_host_bytes, m_decoded);
      m_buffer.insert(m_buffer.end(), m_decoded.begin(), m_decoded.end());
    }
  }
}

bool
Keyboard::key_can_come() const
{
  return m_next < m_script.size() || has_host();
}

Nanos
Keyboard::next_scripted() const
{
  return m_next < m_script.size() ? m_script[m_next].at : k_never;
}

std::uint16_t
Keyboard::bios_word(std::uint16_t key)
{
  if (key >= k_extended_key) {
    // An extended key with scan code 48h becomes 4800h: scan code high, character 0.
    return static_cast<std::uint16_t>((key - k_extended_key) << 8);
  }
  // Scan codes of the keys a character alone does not tell apart.
  std::uint16_t scan_code = 0;
  switch (key) {
    case 27:
      scan_code = 0x01;
      break;
    case 8:
      scan_code = 0x0E;
      break;
    case 9:
      scan_code = 0x0F;
      break;
    case 13:
      scan_code = 0x1C;
      break;
    case ' ':
      scan_code = 0x39;
      break;
    default:
      break;
  }
  // Enter (13) gives 1C0Dh; a letter such as 'a' gives 0061h, its scan code left 0.
  return static_cast<std::uint16_t>((unsigned{ scan_code } << 8) | (key & 0xFFu));
}

} // namespace pc
