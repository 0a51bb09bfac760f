// The host's monotonic clock, read in one place: a change of the wall clock
// neither shortens nor stretches anything measured on it.
#pragma once

#include <chrono>
#include <cstdint>

namespace host {

using MonotonicClock = std::chrono::steady_clock;

inline MonotonicClock::time_point
monotonic_now()
{
  return MonotonicClock::now();
}

// Whole nanoseconds from `start` to now.
inline std::int64_t
nanos_since(MonotonicClock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(monotonic_now() - start).count();
}

} // namespace host
