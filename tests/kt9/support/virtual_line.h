// A scripted tool side on a virtual clock, for testing the loader model
// without the PC: a scheduler whose time moves only when a test runs it, a
// line that records what the device delivers, and a sender that plays the
// tool's UART.
#pragma once

#include "pc/line.h"
#include "pc/peer.h"
#include "tests/support/manual_scheduler.h"
#include "tests/support/recording_line.h"

#include <algorithm>
#include <string_view>

namespace kt9_test {

// Events run each at its own time; one scheduled in the past runs now.
class VirtualScheduler final : public testing_support::ManualScheduler
{
public:
  pc::EventId schedule_at(pc::Nanos when, std::function<void()> action) override
  {
    return ManualScheduler::schedule_at(std::max(when, m_now), std::move(action));
  }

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
