// The device phase: finding the KT9 and sending it RomImage.
#pragma once

namespace app {

// Runs after RomImage is complete: connect_target, then transfer_image.
// Ends the process on every path.
[[noreturn]] void run_device_phase();

} // namespace app
