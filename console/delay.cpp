#include "console/delay.h"

#include "platform/runtime.h"

namespace console {

namespace {

// Low word of the BIOS timer tick counter, advanced 18.2 times a second.
constexpr pc::FarPtr k_tick_word = pc::far(0x0040, 0x006C);
// The cursor-shape word: nothing in the program changes it, so reading it
// costs the same as reading the tick word without ever ending a wait.
constexpr pc::FarPtr k_reference_word = pc::far(0x0040, 0x0060);

// Passes per tick times 16 / 890 gives passes per unit: the tick / 55.625.
constexpr std::uint32_t k_unit_scale_shift = 4;
constexpr std::uint32_t k_unit_divisor = 0x37A;

// A watched pause asks its question after every 1/16 unit's passes.
constexpr std::uint32_t k_watch_shift = 4;

// The whole quotient: a fast PC's unit can take more than 65,535 passes.
// A unit lasts as long as it was measured only if a pass costs the same in the
// calibration and in the wait, so both run the one pass loop, peekw_while: a
// pass is one read of a BIOS word compared with its noted copy.
std::uint32_t g_delay_calibration = 0;

void
calibrate()
{
  const std::uint16_t start = pc::peekw(k_tick_word);
  std::uint16_t fresh = start;
  while (fresh == start) {
    fresh = pc::peekw(k_tick_word);
  }
  // The tick alone ends the count.
  const std::uint32_t passes_per_tick = pc::peekw_while(k_tick_word, fresh, ~std::uint32_t{ 0 });
  // Times 16 stays within 32 bits up to 268 million passes per tick (a pass
  // of a fifth of a nanosecond).
  g_delay_calibration = (passes_per_tick << k_unit_scale_shift) / k_unit_divisor;
}

} // namespace

void
delay_ms(std::uint16_t n)
{
  if (g_delay_calibration == 0) {
    calibrate();
  }
  const std::uint16_t reference = pc::peekw(k_reference_word);
  for (std::uint16_t unit = 0; unit < n; ++unit) {
    pc::peekw_while(k_reference_word, reference, g_delay_calibration);
  }
}

bool
delay_ms_watching(std::uint16_t n, bool (*watch)())
{
  if (g_delay_calibration == 0) {
    calibrate();
  }
  const std::uint16_t reference = pc::peekw(k_reference_word);
  const std::uint32_t calibration = g_delay_calibration;
  std::uint32_t piece = calibration >> k_watch_shift;
  if (piece == 0) {
    piece = 1;
  }
  bool seen = false;
  for (std::uint16_t unit = 0; unit < n; ++unit) {
    std::uint32_t left = calibration;
    while (!seen && left > 0) {
      const std::uint32_t passes = left < piece ? left : piece;
      pc::peekw_while(k_reference_word, reference, passes);
      left -= passes;
      seen = watch();
    }
    // The rest of the unit in one go (none once every piece was watched).
    pc::peekw_while(k_reference_word, reference, left);
  }
  return seen;
}

std::uint32_t
delay_calibration()
{
  return g_delay_calibration;
}

void
delay_power_on()
{
  g_delay_calibration = 0;
}

} // namespace console
