#include "kt9/realtime_scheduler.h"

#include "host/monotonic_clock.h"

#include <algorithm>

namespace kt9 {

RealtimeScheduler::RealtimeScheduler()
  : m_epoch(host::monotonic_now())
{
}

pc::Nanos
RealtimeScheduler::now() const
{
  return m_as_of ? *m_as_of : host::nanos_since(m_epoch);
}

pc::EventId
RealtimeScheduler::schedule_at(pc::Nanos when, std::function<void()> action)
{
  return m_queue.add(when, std::move(action));
}

void
RealtimeScheduler::run_due()
{
  // Events may queue more for times already past; keep going until none is due.
  while (m_queue.run_due(now()) != 0) {
  }
}

std::optional<pc::Nanos>
RealtimeScheduler::time_to_next() const
{
  if (m_queue.empty()) {
    return std::nullopt;
  }
  return std::max<pc::Nanos>(0, m_queue.next_due() - now());
}

} // namespace kt9
