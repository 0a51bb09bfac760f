/*
 * Gives the standard card for COM 1..4; any other number gets an absent port (base 0).
 */
#include "pc/machine_setup.h"

namespace pc {

ComPortSetup
default_com_port(int n)
{
  static constexpr std::array<ComPortSetup, 4> k_cards{ { { 0x3F8, 4 }, { 0x2F8, 3 }, { 0x3E8, 5 }, { 0x2E8, 2 } } };
  return (n >= 1 && n <= 4) ? k_cards[static_cast<std::size_t>(n - 1)] : ComPortSetup{};
}

} // namespace pc
