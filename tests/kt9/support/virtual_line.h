// A scripted tool side on a virtual clock, for testing the loader model
// without the PC: a scheduler whose time moves only when a test runs it, a
// line that records what the device delivers, and a sender that plays the
// tool's UART.
#pragma once

#include "kt9/event_queue.h"
#include "pc/line.h"
#include "pc/peer.h"
#include "pc/scheduler.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kt9_test {

class VirtualScheduler final : public pc::Scheduler
{
public:
  pc::Nanos now() const override { return m_now; }
  void schedule_at(pc::Nanos when, std::function<void()> action) override
  {
    m_queue.add(std::max(when, m_now), std::move(action));
  }

  // Runs the events due up to `until`, each at its own time, then stands at `until`.
  void run_until(pc::Nanos until)
  {
    while (const auto due = m_queue.next_due()) {
      if (*due > until) {
        break;
      }
      m_now = *due;
      m_queue.run_due(m_now);
    }
    m_now = std::max(m_now, until);
  }
  void run_for(pc::Nanos span) { run_until(m_now + span); }
  bool idle() const { return m_queue.empty(); }

private:
  pc::Nanos m_now = 0;
  kt9::EventQueue m_queue;
};

struct DeliveredByte
{
  pc::Nanos at = 0;
  pc::LineByte byte;
};

class RecordingLine final : public pc::ComLine
{
public:
  explicit RecordingLine(const pc::Scheduler& scheduler)
    : m_scheduler(scheduler)
  {
  }

  void deliver(pc::LineByte byte) override { bytes.push_back({ m_scheduler.now(), byte }); }
  void set_modem_status(bool, bool) override {}

  // What a receiver set to `format` heard, from the `first` delivered byte on.
  std::string heard_as(pc::LineFormat format, std::size_t first = 0) const
  {
    std::string text;
    for (std::size_t i = first; i < bytes.size(); ++i) {
      text.push_back(static_cast<char>(pc::receive_as(bytes[i].byte, format).data));
    }
    return text;
  }

  std::vector<DeliveredByte> bytes;

private:
  const pc::Scheduler& m_scheduler;
};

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
