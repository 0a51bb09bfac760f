/*
 * Turns typed bytes into CommandLine values one at a time, holding the partial line until a CR
 * hands it out and starts a fresh one.
 */
#include "kt9/command_line.h"

#include <utility>

namespace kt9 {

std::optional<CommandLine>
CommandLineAssembler::feed(std::uint8_t byte)
{
  switch (byte) {
    case '\r': {
      CommandLine line = std::exchange(m_line, CommandLine{});
      return line;
    }
    case '\n':
      break;
    case 0x08:
    case 0x7F:
      // Once overflow has dropped characters, backspace stops trimming the kept text.
      if (!m_line.text.empty() && !m_line.too_long) {
        m_line.text.pop_back();
      }
      break;
    default:
      if (m_line.text.size() < k_command_line_max) {
        m_line.text.push_back(static_cast<char>(byte));
      } else {
        m_line.too_long = true;
      }
      break;
  }
  return std::nullopt;
}

void
CommandLineAssembler::reset()
{
  m_line = CommandLine{};
}

} // namespace kt9
