// The device's command mode collects typed characters into a line, as a
// terminal monitor does: CR ends it, LF is dropped, backspace (08h or 7Fh)
// takes back a character. Pure logic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kt9 {

inline constexpr std::size_t k_command_line_max = 64;

struct CommandLine
{
  std::string text;
  bool too_long = false; // characters beyond k_command_line_max were dropped
};

class CommandLineAssembler
{
public:
  // Returns the line when `byte` is a CR, else nothing.
  std::optional<CommandLine> feed(std::uint8_t byte);
  void reset();

private:
  CommandLine m_line;
};

} // namespace kt9
