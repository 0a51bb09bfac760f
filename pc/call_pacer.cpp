/*
 * Keeps the PC's time no more than a set bound behind the host's, and drops any larger gap for
 * good.
 */
#include "pc/call_pacer.h"

#include <stdexcept>

namespace pc {

CallPacer::CallPacer(Nanos most_behind)
  : m_most_behind(most_behind)
{
  if (most_behind <= 0) {
    throw std::invalid_argument("call pacer bound must be positive");
  }
}

Nanos
CallPacer::lead(Nanos pc_now, Nanos host_now)
{
  const Nanos lead = pc_now - pc_time_of(host_now);
  if (lead < -m_most_behind) {
    // With a bound of 10 and a lead of -50, 40 is dropped, so the lead from here on is -10.
    m_dropped += -m_most_behind - lead;
    return -m_most_behind;
  }
  return lead;
}

} // namespace pc
