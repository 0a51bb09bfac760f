// The device phase: wake-up, rate search and block transfer. For now it
// ends the run the way a port without a receive channel does.
#pragma once

namespace app {

// Runs after RomImage is complete; ends the process on every path.
[[noreturn]] void run_device_phase();

} // namespace app
