// The machine's clock as devices and links see it: the current time and a
// queue of events. Time moves as the tool makes machine calls; in the real
// clock it is also kept in step with the host's clock, a little ahead of it
// or behind it at any moment. Either way events run inside a machine call,
// in time order, on the tool's thread.
#pragma once

#include "pc/time.h"

#include <cstdint>
#include <functional>

namespace pc {

// One scheduled event, as its owner holds it to cancel it. Unique within its
// scheduler; an id whose event has run or was cancelled cancels nothing.
struct EventId
{
  Nanos when = k_never;
  std::uint64_t sequence = 0;

  friend bool operator==(const EventId&, const EventId&) = default;
};

class Scheduler
{
public:
  virtual ~Scheduler() = default;

  virtual Nanos now() const = 0;
  // Runs `action` at the first machine call at or after `when`. Events due at
  // the same time run in the order they were scheduled.
  virtual EventId schedule_at(Nanos when, std::function<void()> action) = 0;
  // Takes the event back: it never runs. Nothing happens when it has run or
  // was cancelled already.
  virtual void cancel(EventId id) = 0;

  EventId schedule_in(Nanos delay, std::function<void()> action)
  {
    return schedule_at(now() + delay, std::move(action));
  }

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
