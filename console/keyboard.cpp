#include "console/keyboard.h"

#include "platform/runtime.h"
#include "serial/dos_calls.h"

namespace console {

namespace {
constexpr std::uint8_t k_keyboard_bios = 0x16;
constexpr std::uint8_t k_check_keystroke = 0x11; // enhanced keyboard
constexpr std::uint16_t k_extended_key = 0x100;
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
  const std::uint8_t first = serial::dos_call::direct_console_input();
  if (first != 0) {
    return first;
  }
  return static_cast<std::uint16_t>(k_extended_key + serial::dos_call::direct_console_input());
}

} // namespace console
