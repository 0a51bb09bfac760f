// The host terminal as the PC's keyboard: standard input in raw,
// non-blocking mode while the PC runs, given back as it was on every way out.
#pragma once

#include <string>
#include <termios.h>

namespace pc {

class HostTerminal
{
public:
  // Puts `fd` in raw mode (no line editing, no echo, reads return at once).
  // Signals from the keyboard (Ctrl-C) stay on, so Ctrl-C is a Ctrl-Break.
  // Does nothing when `fd` is not a terminal.
  explicit HostTerminal(int fd);
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  bool active() const { return m_active; }
  // Appends what the terminal has sent so far, without waiting.
  void read_available(std::string& bytes);
  // Gives the terminal back as it was; safe to call more than once.
  void restore();
  // While the process is stopped (Ctrl-Z): the terminal as it was; then, on
  // continuing (also after a stop not seen coming), raw again. Nothing for a
  // terminal that is not (or no longer) held.
  void suspend();
  void resume();

private:
  // Puts `settings` in place now; false when the terminal refused them.
  bool apply(const termios& settings) const;

  int m_fd;
  bool m_active = false;
  bool m_suspended = false;
  termios m_saved{};
  termios m_raw{};
};

} // namespace pc
