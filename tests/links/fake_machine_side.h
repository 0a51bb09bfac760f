// The machine's side of a peer, faked: a scheduler whose clock the test
// moves (and the host's clock beside it, when a test sets one), and a COM
// line that records what reaches the UART and when.
#pragma once

#include "pc/peer.h"
#include "tests/support/manual_scheduler.h"
#include "tests/support/recording_line.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace links_test {

class FakeScheduler final : public testing_support::ManualScheduler
{
public:
  // One machine call at `when`: the clock moves there, and every event due by
  // then runs, in time order, those scheduled meanwhile included.
  void call_at(pc::Nanos when)
  {
    m_now = std::max(m_now, when);
    m_queue.run_due(m_now);
  }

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
  std::optional<pc::Nanos> m_host_now;
};

using RecordingLine = testing_support::RecordingLine;

} // namespace links_test
