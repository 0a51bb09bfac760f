// In the real clock, the PC's speed. The PC's time is its own work: every
// machine call stands for the same share of time, in the delay calibration
// and in every later wait, whatever else the host is doing. The pacer keeps
// that time in step with the host's clock: the PC may run ahead (a burst of
// calls at the host's speed, paid for by resting later), and when the host
// kept it off its core it runs behind and catches up by making its calls
// without rest. Time the host kept it away for longer than a bound is not
// caught up: the PC simply did not run then.
#pragma once

#include "pc/time.h"

namespace pc {

class CallPacer
{
public:
  // `most_behind`: how far the PC may fall behind the host and still catch up.
  // Precondition: > 0.
  explicit CallPacer(Nanos most_behind);

  // How far the PC at `pc_now` is ahead of the host at `host_now` (negative
  // when behind), both since power-on. Falling further behind than
  // most_behind drops the difference for good.
  Nanos lead(Nanos pc_now, Nanos host_now);

  // The host time at which the PC's `pc_time` is due, and the other way round.
  Nanos host_time_of(Nanos pc_time) const { return pc_time + m_dropped; }
  Nanos pc_time_of(Nanos host_time) const { return host_time - m_dropped; }

  // Host time lost for good so far.
  Nanos dropped() const { return m_dropped; }

private:
  Nanos m_most_behind;
  Nanos m_dropped = 0;
};

} // namespace pc
