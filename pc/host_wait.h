// The real-clock PC's pauses on the host, and the host's clock they are
// measured on: a wait that ends when the time is up, when a descriptor has
// input, or when a signal comes. The thread's timer slack is lowered while it
// lives, so a pause ends close to when it was asked to, not up to 50 us later.
#pragma once

#include "pc/time.h"

#include <chrono>
#include <poll.h>
#include <span>

namespace pc {

class HostWait
{
public:
  HostWait();
  // Puts the thread's timer slack back.
  ~HostWait();
  HostWait(const HostWait&) = delete;
  HostWait& operator=(const HostWait&) = delete;

  // The host's monotonic time since this object was made.
  Nanos now() const;

  // Waits up to `timeout` (>= 0) for input on `fds` (events POLLIN; revents
  // are filled in; none: a plain pause). Returns true when one of them is
  // readable, hung up or in error; false when the time ran out or a signal
  // ended the wait.
  bool wait(std::span<pollfd> fds, Nanos timeout) const;
  // Pauses until now() reaches `when`, or a signal comes.
  void rest_until(Nanos when) const;

private:
  std::chrono::steady_clock::time_point m_start;
  long m_saved_slack = -1;
};

} // namespace pc
