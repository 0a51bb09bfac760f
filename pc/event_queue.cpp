#include "pc/event_queue.h"

namespace pc {

EventId
EventQueue::add(Nanos when, std::function<void()> action)
{
  const EventId id{ when, m_next_sequence++ };
  m_events.emplace(id, std::move(action));
  return id;
}

std::optional<EventQueue::DueEvent>
EventQueue::take_due(Nanos until)
{
  if (m_events.empty() || m_events.begin()->first.when > until) {
    return std::nullopt;
  }
  // Taken out before it runs: the action may add or cancel events.
  auto node = m_events.extract(m_events.begin());
  return DueEvent{ node.key().when, std::move(node.mapped()) };
}

std::size_t
EventQueue::run_due(Nanos until)
{
  std::size_t ran = 0;
  while (auto event = take_due(until)) {
    event->action();
    ++ran;
  }
  return ran;
}

} // namespace pc
