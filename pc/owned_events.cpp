/*
 * Each scheduled action is wrapped so that it drops its own pending entry before running, so
 * cancel and cancel_all reach only events still waiting.
 */
#include "pc/owned_events.h"

#include <algorithm>

namespace pc {

void
OwnedEvents::attach(Scheduler& scheduler)
{
  if (m_scheduler != &scheduler) {
    cancel_all();
    m_scheduler = &scheduler;
  }
}

EventId
OwnedEvents::schedule_at(Nanos when, std::function<void()> action)
{
  // The key exists before the scheduler hands back the id, so the wrapper can erase itself by it.
  const std::uint64_t key = m_next_key++;
  const EventId id = m_scheduler->schedule_at(when, [this, key, action = std::move(action)] {
    m_pending.erase(key);
    action();
  });
  m_pending.emplace(key, id);
  return id;
}

void
OwnedEvents::cancel(EventId id)
{
  // An id already run or cancelled is not found and is ignored.
  const auto found =
    std::find_if(m_pending.begin(), m_pending.end(), [&id](const auto& entry) { return entry.second == id; });
  if (found != m_pending.end()) {
    m_scheduler->cancel(id);
    m_pending.erase(found);
  }
}

void
OwnedEvents::cancel_all()
{
  for (const auto& [key, id] : m_pending) {
    m_scheduler->cancel(id);
  }
  m_pending.clear();
}

} // namespace pc
