// The PC's keyboard buffer, filled from a script of timed keys and from the
// host terminal. Keys are 16-bit values: 1..255 a character, 256 + scan
// code an extended key.
#pragma once

#include "pc/host_key_decoder.h"
#include "pc/host_terminal.h"
#include "pc/machine_setup.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace pc {

// The word the BIOS stores after Ctrl-Break: 0000h, no character and no scan
// code. DOS's console driver does not take it for a key.
inline constexpr std::uint16_t k_break_key = k_extended_key;

class Keyboard
{
public:
  // `host`: the raw host terminal, or nullptr for none. Not owned.
  Keyboard(std::vector<ScriptedKey> script, HostTerminal* host);

  // Takes in the scripted keys due at `now` and what the host has typed.
  void collect(Nanos now);
  bool has_key() const { return !m_buffer.empty(); }
  std::uint16_t front() const { return m_buffer.front(); }
  void pop() { m_buffer.pop_front(); }
  // What the BIOS does with the buffer on Ctrl-Break: it empties it, and
  // store_break_key() then puts in the break word.
  void flush() { m_buffer.clear(); }
  void store_break_key() { m_buffer.push_back(k_break_key); }

  // False when no key can ever arrive: script used up, no host terminal.
  bool key_can_come() const;
  // Time of the next scripted key not yet in the buffer, or k_never.
  Nanos next_scripted() const;
  bool has_host() const { return m_host != nullptr && m_host->active(); }
  HostTerminal* host() const { return m_host; }

  // The BIOS word for a key: scan code high, character low (0 for extended keys).
  static std::uint16_t bios_word(std::uint16_t key);

private:
  std::vector<ScriptedKey> m_script; // sorted by time
  std::size_t m_next = 0;
  HostTerminal* m_host;
  std::deque<std::uint16_t> m_buffer;
  std::string m_host_bytes;
  std::vector<std::uint16_t> m_decoded;
};

} // namespace pc
