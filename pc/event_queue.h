// Events in time order, those due at the same time in the order they were
// added, each with an id that cancels it: the part of every scheduler that
// does not depend on whose clock it is (the PC's, kt9sim's, a test's).
#pragma once

#include "pc/scheduler.h"
#include "pc/time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace pc {

class EventQueue
{
public:
  struct DueEvent
  {
    Nanos when;
    std::function<void()> action;
  };

  EventId add(Nanos when, std::function<void()> action);
  // True when the event was still waiting; it never runs now.
  bool cancel(EventId id) { return m_events.erase(id) != 0; }

  // Takes out the earliest event if it is due at or before `until`; the
  // caller runs it (and may add events meanwhile).
  std::optional<DueEvent> take_due(Nanos until);
  // Runs every event due at or before `until`, including those that running
  // events add for that span, in order. Returns how many ran.
  std::size_t run_due(Nanos until);

  // Time of the earliest event, or k_never.
  Nanos next_due() const { return m_events.empty() ? k_never : m_events.begin()->first.when; }
  bool empty() const { return m_events.empty(); }
  std::size_t size() const { return m_events.size(); }

private:
  struct Earlier
  {
    bool operator()(const EventId& a, const EventId& b) const
    {
      return a.when != b.when ? a.when < b.when : a.sequence < b.sequence;
    }
  };

  std::map<EventId, std::function<void()>, Earlier> m_events;
  std::uint64_t m_next_sequence = 0;
};

} // namespace pc
