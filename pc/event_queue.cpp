#include "pc/event_queue.h"

namespace pc {

void
EventQueue::schedule_at(Nanos when, std::function<void()> action)
{
  m_events.push(Event{ when, m_sequence++, std::move(action) });
  if (m_attention != nullptr && when < *m_attention) {
    *m_attention = when;
  }
}

void
EventQueue::run_due(Nanos until)
{
  while (!m_events.empty() && m_events.top().when <= until) {
    // Moved out before running: the action may schedule more events.
    std::function<void()> action = std::move(const_cast<Event&>(m_events.top()).action);
    const Nanos when = m_events.top().when;
    m_events.pop();
    if (m_on_time) {
      m_running_at = when;
    }
    action();
    m_running_at = -1;
  }
}

} // namespace pc
