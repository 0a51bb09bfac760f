// The tool's only time base: a busy loop of about one millisecond per unit,
// calibrated once per run against the BIOS timer tick.
#pragma once

#include <cstdint>

namespace console {

// Waits `n` units of the tick divided by 55.625 (about 0.987 ms). While the
// unit is not yet known (delay_calibration() == 0) it first calibrates: it
// waits for a fresh tick and counts loop passes through one whole tick, so
// the first call takes one to two ticks longer. A change of the reference
// word (0040:0060h) ends the wait early. Needs the BIOS timer running.
void delay_ms(std::uint16_t n);

// Waits `n` units as delay_ms() does, and after every sixteenth of a unit
// asks `watch()` until it answers true, so that something the pause must
// not miss is seen within that much of happening. The pause keeps its
// length: a question costs no more than a few passes. Returns whether
// `watch` answered true.
bool delay_ms_watching(std::uint16_t n, bool (*watch)());

// Loop passes per unit, the calibration's whole quotient; 0 while not
// calibrated (a PC too slow for a non-zero unit stays at 0 and calibrates on
// every call).
std::uint32_t delay_calibration();

// Back to the state at program load (not calibrated). For tests only.
void delay_power_on();

} // namespace console
