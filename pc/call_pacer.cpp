#include "pc/call_pacer.h"

#include <algorithm>
#include <stdexcept>

namespace pc {

CallPacer::CallPacer(Nanos call_time, Nanos most_behind)
  : m_call_time(call_time)
  , m_most_behind(most_behind)
{
  if (call_time <= 0 || most_behind <= 0) {
    throw std::invalid_argument("call pacer times must be positive");
  }
}

Nanos
CallPacer::owe(Nanos now)
{
  m_share_ends = std::max(m_share_ends, now - m_most_behind) + m_call_time;
  return std::max<Nanos>(m_share_ends - now, 0);
}

void
CallPacer::forgive(Nanos now)
{
  m_share_ends = std::min(m_share_ends, now);
}

} // namespace pc
