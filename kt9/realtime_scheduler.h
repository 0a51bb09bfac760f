// kt9sim's clock: the host's monotonic time since the program started, with
// an event queue that the event loop runs when events fall due.
#pragma once

#include "pc/event_queue.h"
#include "pc/scheduler.h"

#include <chrono>
#include <optional>

namespace kt9 {

class RealtimeScheduler final : public pc::Scheduler
{
public:
  RealtimeScheduler();

  pc::Nanos now() const override;
  pc::EventId schedule_at(pc::Nanos when, std::function<void()> action) override;
  void cancel(pc::EventId id) override { m_queue.cancel(id); }

  // Runs the events due by now.
  void run_due();
  // How long until the next event (0 if one is due); empty when none is queued.
  std::optional<pc::Nanos> time_to_next() const;
  // When the next event is due; k_never when none is queued.
  pc::Nanos next_due() const { return m_queue.next_due(); }

  // Runs `action` at once with now() reading `when` (a time still to come),
  // as an event due then would: for work whose effects are all events of
  // their own, it saves waking up at `when` just to do it.
  template <typename Action>
  void run_as_of(pc::Nanos when, Action&& action)
  {
    m_as_of = when;
    action();
    m_as_of.reset();
  }

private:
  std::chrono::steady_clock::time_point m_epoch;
  pc::EventQueue m_queue;
  std::optional<pc::Nanos> m_as_of;
};

} // namespace kt9
