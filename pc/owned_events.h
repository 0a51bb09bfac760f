// The events one owner (a device, a peer, a link) has scheduled, so that it
// can take them all back when it goes: no event outlives its owner, and an
// event may capture the owner's `this`.
#pragma once

#include "pc/scheduler.h"

#include <cstdint>
#include <functional>
#include <map>

namespace pc {

class OwnedEvents
{
public:
  OwnedEvents() = default;
  explicit OwnedEvents(Scheduler& scheduler)
    : m_scheduler(&scheduler)
  {
  }
  // Cancels what is still pending. The scheduler must still be there.
  ~OwnedEvents() { cancel_all(); }
  OwnedEvents(const OwnedEvents&) = delete;
  OwnedEvents& operator=(const OwnedEvents&) = delete;

  // The scheduler for what follows; events pending on another one are cancelled first.
  void attach(Scheduler& scheduler);

  // As Scheduler::schedule_at/schedule_in, remembered until the event runs.
  // Precondition: attached.
  EventId schedule_at(Nanos when, std::function<void()> action);
  EventId schedule_in(Nanos delay, std::function<void()> action)
  {
    return schedule_at(m_scheduler->now() + delay, std::move(action));
  }
  void cancel(EventId id);
  void cancel_all();

  // Events scheduled and neither run nor cancelled.
  std::size_t pending() const { return m_pending.size(); }

private:
  Scheduler* m_scheduler = nullptr;
  // By the owner's own count, which an event knows before it has its id.
  std::map<std::uint64_t, EventId> m_pending;
  std::uint64_t m_next_key = 0;
};

} // namespace pc
