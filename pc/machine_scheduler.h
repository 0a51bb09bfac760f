// The machine's Scheduler: the event queue on the PC's clock. It runs the
// due events when the machine asks, and in the real clock also answers for
// the host's clock as the machine keeps it.
#pragma once

#include "pc/clock.h"
#include "pc/event_queue.h"
#include "pc/scheduler.h"

#include <functional>

namespace pc {

class MachineScheduler final : public Scheduler
{
public:
  explicit MachineScheduler(const Clock& clock)
    : m_clock(clock)
  {
  }

  // While an event runs with on-time events set, its own time; else the clock's.
  Nanos now() const override { return m_running_at >= 0 ? m_running_at : m_clock.now(); }
  EventId schedule_at(Nanos when, std::function<void()> action) override;
  void cancel(EventId id) override { m_events.cancel(id); }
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
  Nanos next_due() const { return m_events.next_due(); }
  bool empty() const { return m_events.empty(); }
  // A time the owner checks on every call: lowered whenever an earlier event is scheduled.
  void set_attention(Nanos* attention) { m_attention = attention; }
  // Runs every event due at or before `until`, including events that those
  // schedule within the same bound, in order.
  void run_due(Nanos until);

private:
  const Clock& m_clock;
  EventQueue m_events;
  Nanos* m_attention = nullptr;
  bool m_on_time = false;
  Nanos m_running_at = -1;
  std::function<Nanos()> m_host_now;
  std::function<void(Nanos)> m_wait_host_time;
};

} // namespace pc
