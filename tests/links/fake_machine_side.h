// The machine's side of a peer, faked: a scheduler whose clock the test
// moves, and a COM line that records what reaches the UART and when.
#pragma once

#include "pc/peer.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace links_test {

class FakeScheduler final : public pc::Scheduler
{
public:
  pc::Nanos now() const override { return m_now; }
  void schedule_at(pc::Nanos when, std::function<void()> action) override
  {
    m_events.push_back({ when, m_sequence++, std::move(action) });
  }

  // One machine call at `when`: the clock moves there, and every event due by
  // then runs, in time order, those scheduled meanwhile included.
  void call_at(pc::Nanos when)
  {
    m_now = std::max(m_now, when);
    for (;;) {
      auto due = std::min_element(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) {
        return a.when != b.when ? a.when < b.when : a.sequence < b.sequence;
      });
      if (due == m_events.end() || due->when > m_now) {
        return;
      }
      std::function<void()> action = std::move(due->action);
      m_events.erase(due);
      action();
    }
  }

  std::size_t pending() const { return m_events.size(); }

private:
  struct Event
  {
    pc::Nanos when;
    unsigned long sequence;
    std::function<void()> action;
  };
  pc::Nanos m_now = 0;
  unsigned long m_sequence = 0;
  std::vector<Event> m_events;
};

class RecordingLine final : public pc::ComLine
{
public:
  struct Delivery
  {
    pc::Nanos at;
    pc::LineByte byte;
  };

  explicit RecordingLine(const pc::Scheduler& clock)
    : m_clock(clock)
  {
  }
  void deliver(pc::LineByte byte) override { deliveries.push_back({ m_clock.now(), byte }); }
  void set_modem_status(bool cts, bool dsr) override { modem_status.emplace_back(cts, dsr); }

  std::vector<Delivery> deliveries;
  std::vector<std::pair<bool, bool>> modem_status;

private:
  const pc::Scheduler& m_clock;
};

} // namespace links_test
