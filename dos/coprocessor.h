// The x87 coprocessor the tool's progress line needs (its percentage is a
// double, as the tool computes it). Real-mode build only.
#pragma once

namespace dos {

// True when an x87 answers (a 387, a 486DX or later, or an emulator's).
bool coprocessor_present();

// Rounds every result to a double's 53 bits, as the host's SSE arithmetic
// does, so the same divisions give the same percentages. Call once, after
// coprocessor_present().
void use_double_precision();

} // namespace dos
