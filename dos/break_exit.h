// Ctrl-Break before the program hooks a handler of its own. DOS's default
// INT 23h ends the program with ERRORLEVEL 0, so a break would read as
// success; the start-up hooks this one instead, which ends the program with
// the status tavisro on our PC gives a Ctrl-Break there (SIGINT's 130). DOS
// puts the vector back when the program ends, from the PSP.
#pragma once

namespace dos {

inline constexpr int k_break_status = 130;

// INT 23h to a handler that ends the program with k_break_status. A handler
// the program hooks later takes over, and gives this one back when it
// restores the vector it found.
void hook_break_exit();

} // namespace dos
