#include "links/paced_delivery.h"

#include <algorithm>

namespace links {

void
PacedDelivery::attach(pc::ComLine& line, pc::Scheduler& scheduler)
{
  m_line = &line;
  m_scheduler = &scheduler;
  m_events.attach(scheduler);
}

void
PacedDelivery::push(std::span<const std::uint8_t> bytes)
{
  if (m_holding) {
    m_held_back.insert(m_held_back.end(), bytes.begin(), bytes.end());
    return;
  }
  const bool was_empty = m_waiting.empty();
  m_waiting.insert(m_waiting.end(), bytes.begin(), bytes.end());
  if (was_empty && !m_waiting.empty() && !m_scheduled) {
    // A PC behind the host's clock takes in what came by the host's time:
    // the bytes reach its UART at that time, which it has yet to catch up
    // with, never sooner than they came (a reply must not land before the
    // moment its frame's stale bytes are counted).
    schedule(std::max({ m_scheduler->now(), m_scheduler->host_now(), m_next }));
  }
}

pc::Nanos
PacedDelivery::delivered_by() const
{
  const pc::Nanos now = m_scheduler->now();
  if (m_waiting.empty()) {
    return now;
  }
  const pc::Nanos first = m_scheduled ? m_scheduled_at : std::max(now, m_next);
  return first + static_cast<pc::Nanos>(m_waiting.size() - 1) * pc::char_time(m_format);
}

pc::Nanos
PacedDelivery::on_transmitter_empty()
{
  const pc::Nanos by = delivered_by();
  m_next = std::max(m_next, by + pc::char_time(m_format));
  release_held_back();
  return by - m_scheduler->now();
}

void
PacedDelivery::release_held_back()
{
  m_holding = false;
  std::vector<std::uint8_t> bytes;
  bytes.swap(m_held_back);
  push(bytes);
}

void
PacedDelivery::schedule(pc::Nanos when)
{
  m_scheduled = true;
  m_scheduled_at = when;
  m_events.schedule_at(when, [this] { deliver_next(); });
}

void
PacedDelivery::deliver_next()
{
  m_scheduled = false;
  if (m_waiting.empty()) {
    return;
  }
  const std::uint8_t data = m_waiting.front();
  m_waiting.pop_front();
  // The link receives at the UART's own setting, so the byte is sent in it.
  m_line->deliver(pc::LineByte{ data, m_format });
  // Spaced from this delivery, not from when it was due: a late event must
  // not bring the next byte before the tool could take this one.
  m_next = m_scheduler->now() + pc::char_time(m_format);
  if (!m_waiting.empty()) {
    schedule(m_next);
  }
}

} // namespace links
