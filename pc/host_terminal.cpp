/*
 * Puts a terminal descriptor into raw input mode whose reads return at once, and keeps the old
 * settings. The old settings go back on restore, suspend and destruction, and resume applies raw
 * mode again. read_available() takes whatever has arrived.
 */
#include "pc/host_terminal.h"

#include "host/system_call.h"

#include <cerrno>
#include <unistd.h>

namespace pc {

HostTerminal::HostTerminal(int fd)
  : m_fd(fd)
{
  // If this is not a terminal or its settings cannot be read, m_active stays false and every other
  // method does nothing.
  if (isatty(fd) == 0 || tcgetattr(fd, &m_saved) != 0) {
    return;
  }
  termios raw = m_saved;
  // ISIG stays set, so Ctrl-C still raises a signal. With ICRNL cleared, Enter arrives as CR.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  // With VMIN and VTIME both 0, read returns at once, with 0 bytes when nothing is there.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  m_raw = raw;
  // The terminal counts as held only if it accepted the raw settings.
  m_active = apply(raw);
}

HostTerminal::~HostTerminal()
{
  restore();
}

void
HostTerminal::restore()
{
  if (m_active) {
    apply(m_saved);
    m_active = false;
  }
}

void
HostTerminal::suspend()
{
  if (m_active && !m_suspended) {
    apply(m_saved);
    m_suspended = true;
  }
}

void
HostTerminal::resume()
{
  // Also after a stop we did not see coming (SIGSTOP): the shell may have
  // put its own settings back meanwhile.
  if (m_active) {
    apply(m_raw);
    m_suspended = false;
  }
}

bool
HostTerminal::apply(const termios& settings) const
{
  return host::sys([&] { return tcsetattr(m_fd, TCSANOW, &settings); }).error == 0;
}

void
HostTerminal::read_available(std::string& bytes)
{
  if (!m_active) {
    return;
  }
  char buffer[64];
  for (;;) {
    const host::SysResult got = host::sys([&] { return ::read(m_fd, buffer, sizeof buffer); });
    // Nothing waiting (0) or an error ends the read.
    if (got.value <= 0) {
      return;
    }
    bytes.append(buffer, static_cast<std::size_t>(got.value));
    // A read that did not fill the buffer means everything has been taken; a full buffer means
    // more may be waiting.
    if (static_cast<std::size_t>(got.value) < sizeof buffer) {
      return;
    }
  }
}

} // namespace pc
