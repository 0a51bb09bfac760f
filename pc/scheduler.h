// The machine's clock as devices and links see it: the current time and a
// queue of events. In the virtual clock time moves only as the tool makes
// machine calls; in the real clock it is the host's monotonic time. Either
// way events run inside a machine call, in time order, on the tool's thread.
#pragma once

#include "pc/time.h"

#include <functional>

namespace pc {

class Scheduler
{
public:
  virtual ~Scheduler() = default;

  virtual Nanos now() const = 0;
  // Runs `action` at the first machine call at or after `when`. Events due at
  // the same time run in the order they were scheduled.
  virtual void schedule_at(Nanos when, std::function<void()> action) = 0;

  void schedule_in(Nanos delay, std::function<void()> action) { schedule_at(now() + delay, std::move(action)); }
};

} // namespace pc
