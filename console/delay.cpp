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
std::uint32_t g_delay_calibration = 0;

// The one pass loop of the calibration and of the wait. A unit lasts as long as
// it was measured only if a pass costs the same in both, so both run this same
// code: one comparison of the pass counter with delay_calibration (greater
// while calibrating, less while waiting), one read of a BIOS word compared with
// its noted copy, one increment. Returns the counter of the first pass that
// stopped.
[[gnu::noinline]] std::uint32_t
run_passes(std::uint32_t pass, bool while_greater, pc::FarPtr word, std::uint16_t noted)
{
  for (;;) {
    const std::uint32_t calibration = g_delay_calibration;
    const bool goes_on = while_greater ? pass > calibration : pass < calibration;
    if (!goes_on || pc::peekw(word) != noted) {
      return pass;
    }
    ++pass;
  }
}

void
calibrate()
{
  const std::uint16_t start = pc::peekw(k_tick_word);
  std::uint16_t fresh = start;
  while (fresh == start) {
    fresh = pc::peekw(k_tick_word);
  }
  // Against 0 the comparison always holds: the tick alone ends the count.
  const std::uint32_t passes_per_tick = run_passes(1, true, k_tick_word, fresh) - 1;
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
    run_passes(0, false, k_reference_word, reference);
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
    // A piece runs from where the counter stands short of the calibration,
    // so it is the same pass loop as every other wait.
    std::uint32_t left = calibration;
    while (!seen && left > 0) {
      const std::uint32_t passes = left < piece ? left : piece;
      run_passes(calibration - passes, false, k_reference_word, reference);
      left -= passes;
      seen = watch();
    }
    // The rest of the unit in one go (none once every piece was watched).
    run_passes(calibration - left, false, k_reference_word, reference);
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
