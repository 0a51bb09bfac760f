// The real-clock PC's pauses on the host: a wait that ends when the time is
// up, when a descriptor has input, or when a signal comes. The thread's timer
// slack is lowered while it lives, so a wait of a few dozen microseconds ends
// close to when it was asked to, not up to 50 us later.
#pragma once

#include "pc/time.h"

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

  // Waits up to `timeout` (>= 0) for input on `fds` (events POLLIN; revents
  // are filled in). Returns true when one of them is readable, hung up or in
  // error; false when the time ran out or a signal ended the wait.
  bool wait(std::span<pollfd> fds, Nanos timeout) const;

private:
  long m_saved_slack = -1;
};

} // namespace pc
