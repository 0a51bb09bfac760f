/*
 * Queues events, lowering the owner's attention time for an earlier one, and runs due events in
 * order.
 */
#include "pc/machine_scheduler.h"

namespace pc {

EventId
MachineScheduler::schedule_at(Nanos when, std::function<void()> action)
{
  const EventId id = m_events.add(when, std::move(action));
  if (m_attention != nullptr && when < *m_attention) {
    *m_attention = when;
  }
  return id;
}

void
MachineScheduler::run_due(Nanos until)
{
  while (auto event = m_events.take_due(until)) {
    if (m_on_time) {
      m_running_at = event->when;
    }
    event->action();
    // Back to -1, so now() gives the clock's time between events.
    m_running_at = -1;
  }
}

} // namespace pc
