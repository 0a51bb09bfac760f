// Time on the PC: integer nanoseconds since power-on, in the virtual or the real clock.
#pragma once

#include <cstdint>
#include <limits>

namespace pc {

using Nanos = std::int64_t;

inline constexpr Nanos k_microsecond = 1'000;
inline constexpr Nanos k_millisecond = 1'000'000;
inline constexpr Nanos k_second = 1'000'000'000;
// A time that never comes: nothing is due.
inline constexpr Nanos k_never = std::numeric_limits<Nanos>::max();

// The BIOS timer: 1,193,182 Hz / 65,536, every 54.925 ms (18.2 per second).
inline constexpr Nanos k_bios_tick = 54'925'494;

} // namespace pc
