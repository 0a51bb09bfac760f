// The machine's time: virtual (each machine call costs a fixed time, so runs
// repeat exactly) or real (the host's monotonic clock).
#pragma once

#include "pc/time.h"

#include <chrono>

namespace pc {

class Clock
{
public:
  // `call_cost`: the virtual time one machine call takes; unused in real time.
  Clock(bool real, Nanos call_cost);

  bool is_real() const { return m_real; }
  Nanos now() const { return m_now; }

  // One machine call: the virtual clock moves by the call cost, the real
  // clock is read anew.
  void tick()
  {
    if (m_real) [[unlikely]] {
      m_now = host_now();
    } else {
      m_now += m_call_cost;
    }
  }

  // Virtual clock only: jump forward to `when` (a wait with nothing to do
  // until then). A time in the past is ignored.
  void advance_to(Nanos when);

  Nanos call_cost() const { return m_call_cost; }

private:
  Nanos host_now() const;

  bool m_real;
  Nanos m_call_cost;
  Nanos m_now = 0;
  std::chrono::steady_clock::time_point m_start;
};

} // namespace pc
