/*
 * Keeps the PC's time, which only moves forward.
 */
#include "pc/clock.h"

namespace pc {

Clock::Clock(bool real, Nanos call_cost)
  : m_real(real)
  , m_call_cost(call_cost)
{
}

void
Clock::advance_to(Nanos when)
{
  if (when > m_now) {
    m_now = when;
  }
}

} // namespace pc
