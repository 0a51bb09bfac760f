// A scripted tool side on a virtual clock, for testing the loader model
// without the PC: a scheduler whose time moves only when a test runs it, a
// line that records what the device delivers, and a sender that plays the
// tool's UART.
#pragma once

#include "pc/event_queue.h"
#include "pc/line.h"
#include "pc/peer.h"
#include "pc/scheduler.h"
#include "tests/support/recording_line.h"

#include <algorithm>
#include <string_view>

namespace kt9_test {

class VirtualScheduler final : public pc::Scheduler
{
public:
  pc::Nanos now() const override { return m_now; }
  pc::EventId schedule_at(pc::Nanos when, std::function<void()> action) override
  {
    return m_queue.add(std::max(when, m_now), std::move(action));
  }
  void cancel(pc::EventId id) override { m_queue.cancel(id); }

  // Runs the events due up to `until`, each at its own time, then stands at `until`.
  void run_until(pc::Nanos until)
  {
    while (auto event = m_queue.take_due(until)) {
      m_now = event->when;
      event->action();
    }
    m_now = std::max(m_now, until);
  }
  void run_for(pc::Nanos span) { run_until(m_now + span); }
  bool idle() const { return m_queue.empty(); }

private:
  pc::Nanos m_now = 0;
  pc::EventQueue m_queue;
};

using RecordingLine = testing_support::RecordingLine;

// Sends `bytes` at `format` back to back, the first leaving the tool's
// shift register one character time after `start`. Returns when the last has left.
inline pc::Nanos
send_from_tool(pc::Scheduler& scheduler, pc::Peer& peer, pc::Nanos start, std::string_view bytes, pc::LineFormat format)
{
  pc::Nanos at = start;
  for (const char ch : bytes) {
    at += pc::char_time(format);
    const pc::LineByte byte{ static_cast<std::uint8_t>(ch), format };
    scheduler.schedule_at(at, [&peer, byte] { peer.on_transmit(byte); });
  }
  return at;
}

} // namespace kt9_test
