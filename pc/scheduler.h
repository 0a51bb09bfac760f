// The machine's clock as devices and links see it: the current time and a
// queue of events. Time moves as the tool makes machine calls; in the real
// clock it is also kept in step with the host's clock, a little ahead of it
// or behind it at any moment. Either way events run inside a machine call,
// in time order, on the tool's thread.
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

  // The host's clock on the machine's scale: where the machine's time would
  // be if it were exactly in step. now() in the virtual clock.
  virtual Nanos host_now() const { return now(); }
  // For a host link about to make something visible outside: returns once
  // host_now() has reached `when` (at once if it has), or a signal came. The
  // outside thus never sees the PC's doings before their time. Does nothing
  // in the virtual clock.
  virtual void wait_host_time(Nanos /*when*/) {}
};

} // namespace pc
