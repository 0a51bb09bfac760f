#include "dos/coprocessor.h"

#include <cstdint>

namespace dos {

namespace {
// Exceptions masked, precision 53 bits, rounding to nearest.
constexpr std::uint16_t k_double_precision = 0x027F;
} // namespace

bool
coprocessor_present()
{
  // Without a coprocessor FNSTSW and FNSTCW store nothing: the marks stay.
  std::uint16_t status = 0x5A5A;
  std::uint16_t control = 0xA5A5;
  asm volatile("fninit\n\t"
               "fnstsw %0\n\t"
               "fnstcw %1"
               : "+m"(status), "+m"(control));
  return (status & 0xFF) == 0 && (control & 0x103F) == 0x003F;
}

void
use_double_precision()
{
  const std::uint16_t control = k_double_precision;
  asm volatile("fldcw %0" : : "m"(control));
}

} // namespace dos
