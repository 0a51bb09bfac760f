// In the real clock, the PC's speed: every machine call is given a share of
// real time, so a loop that only polls lets the host rest instead of burning
// a core, and every pass of the delay loop costs the same time whether it is
// calibrating or waiting. The share is paid in pauses of a useful length, not
// one per call: calls run at the host's speed until they owe enough time, and
// time owed is never lost, only paid later (unless forgiven).
#pragma once

#include "pc/time.h"

namespace pc {

class CallPacer
{
public:
  // `call_time`: the real time one call stands for. `most_behind`: how far
  // the calls may fall behind their share and still catch up (a host that
  // was busy elsewhere); anything older is dropped.
  // Precondition: both > 0.
  CallPacer(Nanos call_time, Nanos most_behind);

  // Counts one call made at `now`. Returns the time owed: how long until the
  // calls so far have used up their share, 0 when they are behind it.
  Nanos owe(Nanos now);
  // Something came from outside (a byte, a key) during a pause: what is
  // still owed is dropped, so the tool sees it at once.
  void forgive(Nanos now);

  // When the calls so far have used up their share.
  Nanos share_ends() const { return m_share_ends; }

private:
  Nanos m_call_time;
  Nanos m_most_behind;
  Nanos m_share_ends = 0;
};

} // namespace pc
