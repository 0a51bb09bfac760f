// The machine's time: the PC's own work. Every machine call moves it by the
// call cost, in both clocks. In the virtual clock that is all (runs repeat
// exactly); in the real clock the machine also keeps it in step with the
// host's clock (pc/call_pacer.h), so it is real time as the PC lives it:
// time the host kept the PC off its core is not time the PC ran.
#pragma once

#include "pc/time.h"

namespace pc {

class Clock
{
public:
  // `call_cost`: the time one machine call stands for.
  Clock(bool real, Nanos call_cost);

  bool is_real() const { return m_real; }
  Nanos now() const { return m_now; }

  // One machine call.
  void tick() { m_now += m_call_cost; }

  // Jump forward to `when`: a wait through which nothing happens (a key wait
  // inside DOS, a key check with nothing due in the real clock). A time in
  // the past is ignored.
  void advance_to(Nanos when);

  Nanos call_cost() const { return m_call_cost; }

private:
  bool m_real;
  Nanos m_call_cost;
  Nanos m_now = 0;
};

} // namespace pc
