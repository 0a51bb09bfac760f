// Bytes a host link received, handed to the UART one per character time of
// its current format, as they would come off a line: its one-byte receive
// buffer loses nothing while the tool keeps up, however many arrived at once.
#pragma once

#include "pc/owned_events.h"
#include "pc/peer.h"

#include <cstdint>
#include <deque>
#include <span>

namespace links {

class PacedDelivery
{
public:
  // Precondition for the rest: attached once, before any push.
  void attach(pc::ComLine& line, pc::Scheduler& scheduler);
  // The UART's format: bytes are delivered in it and spaced by its character time.
  void set_format(pc::LineFormat format) { m_format = format; }
  pc::LineFormat format() const { return m_format; }

  // Queues bytes that arrived; the first is delivered at once unless the
  // last delivery is less than a character time ago.
  void push(std::span<const std::uint8_t> bytes);
  // Drops what is queued (the link has ended).
  void clear() { m_waiting.clear(); }
  std::size_t waiting() const { return m_waiting.size(); }
  // When the last byte queued now reaches the UART, if the format stays;
  // the scheduler's now() when nothing is queued.
  pc::Nanos delivered_by() const;

private:
  void schedule(pc::Nanos when);
  void deliver_next();

  pc::ComLine* m_line = nullptr;
  pc::LineFormat m_format{};
  std::deque<std::uint8_t> m_waiting;
  bool m_scheduled = false;
  pc::Nanos m_scheduled_at = 0; // the next delivery, while one is scheduled
  pc::Nanos m_next = 0;         // one character time after the last delivery
  pc::Scheduler* m_scheduler = nullptr;
  pc::OwnedEvents m_events; // cancelled when the delivery goes
};

} // namespace links
