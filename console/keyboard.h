// The keyboard checks used while the transfer waits for the device.
#pragma once

#include <cstdint>

namespace console {

// The Escape key as key_read() returns it.
inline constexpr std::uint16_t k_key_escape = 27;

// -1 when a keystroke is waiting, 0 when none. Does not wait and leaves the
// keystroke in the keyboard buffer, so it answers the same until key_read().
std::int16_t key_ready();

// Waits for a keystroke and takes it, without echo: the character code 1 to
// 255, or 256 plus the scan code for a key that arrives as a 0 byte and a
// second byte (function keys, cursor keys, Alt combinations).
std::uint16_t key_read();

} // namespace console
