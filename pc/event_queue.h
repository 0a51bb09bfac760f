// The machine's event queue: the Scheduler that devices and peers use. It
// keeps events in time order, those due at one time in the order they were
// scheduled, and runs the due ones when the machine asks.
#pragma once

#include "pc/clock.h"
#include "pc/scheduler.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

namespace pc {

inline constexpr Nanos k_never = std::numeric_limits<Nanos>::max();

class EventQueue final : public Scheduler
{
public:
  explicit EventQueue(const Clock& clock)
    : m_clock(clock)
  {
  }

  // While an event runs with on-time events set, its own time; else the clock's.
  Nanos now() const override { return m_running_at >= 0 ? m_running_at : m_clock.now(); }
  void schedule_at(Nanos when, std::function<void()> action) override;
  Nanos host_now() const override { return m_host_now ? m_host_now() : now(); }
  void wait_host_time(Nanos when) override
  {
    if (m_wait_host_time) {
      m_wait_host_time(when);
    }
  }

  // Events see their own due time as now() while they run, rather than the
  // machine call's at which they run (a little later): a device's own clock
  // then paces it, a UART's bytes follow each other exactly one character
  // time apart. The real clock's machine sets it; the virtual clock keeps
  // the call's time, so its runs repeat as they always have.
  void set_on_time_events(bool on_time) { m_on_time = on_time; }

  // The real clock's host side, as the machine keeps it.
  void set_host_time(std::function<Nanos()> host_now, std::function<void(Nanos)> wait_host_time)
  {
    m_host_now = std::move(host_now);
    m_wait_host_time = std::move(wait_host_time);
  }

  // Time of the earliest event, or k_never.
  Nanos next_due() const { return m_events.empty() ? k_never : m_events.top().when; }
  bool empty() const { return m_events.empty(); }
  // A time the owner checks on every call: lowered whenever an earlier event is scheduled.
  void set_attention(Nanos* attention) { m_attention = attention; }
  // Runs every event due at or before `until`, including events that those
  // schedule within the same bound, in order.
  void run_due(Nanos until);

private:
  struct Event
  {
    Nanos when;
    std::uint64_t sequence;
    std::function<void()> action;
  };
  struct Later
  {
    bool operator()(const Event& a, const Event& b) const
    {
      return a.when != b.when ? a.when > b.when : a.sequence > b.sequence;
    }
  };

  const Clock& m_clock;
  std::priority_queue<Event, std::vector<Event>, Later> m_events;
  std::uint64_t m_sequence = 0;
  Nanos* m_attention = nullptr;
  bool m_on_time = false;
  Nanos m_running_at = -1;
  std::function<Nanos()> m_host_now;
  std::function<void(Nanos)> m_wait_host_time;
};

} // namespace pc
