// Bytes a host link received, handed to the UART one per character time of
// its current format, as they would come off a line: its one-byte receive
// buffer loses nothing while the tool keeps up, however many arrived at once.
#pragma once

#include "pc/owned_events.h"
#include "pc/peer.h"

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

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
  // last delivery is less than a character time ago, or the host's clock is
  // ahead of the machine's (then at the host's time).
  void push(std::span<const std::uint8_t> bytes);
  // Drops what is queued (the link has ended).
  void clear()
  {
    m_waiting.clear();
    m_held_back.clear();
    m_holding = false;
  }
  std::size_t waiting() const { return m_waiting.size(); }
  // When the last byte queued now reaches the UART, if the format stays;
  // the scheduler's now() when nothing is queued.
  pc::Nanos delivered_by() const;
  // The UART's transmitter has gone empty, its peer's view of the line
  // brought up to then: returns how long from now until what is queued has
  // reached the UART. Whatever is pushed later reaches it a character after
  // that at the soonest: the far end cannot answer the last byte sooner,
  // however late the host let the PC take it in.
  pc::Nanos on_transmitter_empty();
  // Bytes pushed from now on wait aside: on_transmitter_empty() queues them
  // behind what it counts, or release_held_back() as they came.
  void hold_back() { m_holding = true; }
  void release_held_back();

private:
  void schedule(pc::Nanos when);
  void deliver_next();

  pc::ComLine* m_line = nullptr;
  pc::LineFormat m_format{};
  std::deque<std::uint8_t> m_waiting;
  bool m_holding = false;
  std::vector<std::uint8_t> m_held_back;
  bool m_scheduled = false;
  pc::Nanos m_scheduled_at = 0; // the next delivery, while one is scheduled
  pc::Nanos m_next = 0;         // one character time after the last delivery
  pc::Scheduler* m_scheduler = nullptr;
  pc::OwnedEvents m_events; // cancelled when the delivery goes
};

} // namespace links
