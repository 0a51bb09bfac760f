#include "pc/clock.h"

namespace pc {

Clock::Clock(bool real, Nanos call_cost)
  : m_real(real)
  , m_call_cost(call_cost)
  , m_start(std::chrono::steady_clock::now())
{
}

Nanos
Clock::host_now() const
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count();
}

void
Clock::advance_to(Nanos when)
{
  if (m_real) {
    m_now = host_now();
  } else if (when > m_now) {
    m_now = when;
  }
}

} // namespace pc
