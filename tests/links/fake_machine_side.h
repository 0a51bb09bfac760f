// The machine's side of a peer, faked: a scheduler whose clock the test
// moves (and the host's clock beside it, when a test sets one), and a COM
// line that records what reaches the UART and when.
#pragma once

#include "pc/peer.h"

#include <algorithm>
#include <functional>
#include <optional>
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

  // The host's clock: the machine's own unless a test sets it apart.
  pc::Nanos host_now() const override { return m_host_now.value_or(m_now); }
  void set_host_now(pc::Nanos when) { m_host_now = when; }
  // A wait for the host's clock is recorded, and the host's clock is then there.
  void wait_host_time(pc::Nanos when) override
  {
    host_waits.push_back(when);
    if (host_now() < when) {
      m_host_now = when;
    }
  }
  std::vector<pc::Nanos> host_waits;

private:
  struct Event
  {
    pc::Nanos when;
    unsigned long sequence;
    std::function<void()> action;
  };
  pc::Nanos m_now = 0;
  std::optional<pc::Nanos> m_host_now;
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
