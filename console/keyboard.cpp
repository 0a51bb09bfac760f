#include "console/keyboard.h"

#include "pc/runtime.h"

namespace console {

namespace {
constexpr std::uint8_t k_keyboard_bios = 0x16;
constexpr std::uint8_t k_check_keystroke = 0x11; // enhanced keyboard
constexpr std::uint8_t k_dos = 0x21;
constexpr std::uint8_t k_direct_input = 0x07; // no echo, no Ctrl-C check
constexpr std::uint16_t k_extended_key = 0x100;

std::uint8_t
read_console_byte()
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_direct_input << 8);
  pc::int86(k_dos, regs);
  return regs.al();
}
} // namespace

std::int16_t
key_ready()
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_check_keystroke << 8);
  pc::int86(k_keyboard_bios, regs);
  return regs.zf ? std::int16_t{ 0 } : std::int16_t{ -1 };
}

std::uint16_t
key_read()
{
  const std::uint8_t first = read_console_byte();
  if (first != 0) {
    return first;
  }
  return static_cast<std::uint16_t>(k_extended_key + read_console_byte());
}

} // namespace console
