// What a host link's reads and writes report, and the deadlines they take.
#pragma once

#include "host/monotonic_clock.h"

#include <chrono>
#include <cstddef>

namespace links {

// Deadlines are on the host's monotonic clock: a change of the wall clock
// neither shortens nor stretches a wait.
using Deadline = host::MonotonicClock::time_point;

// What a read or write achieved: `count` bytes moved; `error` is 0, or the
// errno that stopped it (ETIMEDOUT: the deadline passed first). A transfer
// can move some bytes and still report an error.
struct IoResult
{
  std::size_t count = 0;
  int error = 0;
};

} // namespace links
