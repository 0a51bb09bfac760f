#include "pc/host_wait.h"

#include "host/monotonic_clock.h"

#include <ctime>
#include <sys/prctl.h>

namespace pc {

namespace {

// Fine enough for pauses of tens of microseconds; 0 would mean "the default".
constexpr unsigned long k_timer_slack_ns = 1'000;
// Rests this short are waited out awake.
constexpr Nanos k_most_spun = 20 * k_microsecond;

} // namespace

HostWait::HostWait()
  : m_start(host::monotonic_now())
{
  const int saved = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (saved > 0 && prctl(PR_SET_TIMERSLACK, k_timer_slack_ns, 0, 0, 0) == 0) {
    m_saved_slack = saved;
  }
}

HostWait::~HostWait()
{
  if (m_saved_slack > 0) {
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_saved_slack), 0, 0, 0);
  }
}

Nanos
HostWait::now() const
{
  return host::nanos_since(m_start);
}

bool
HostWait::wait(std::span<pollfd> fds, Nanos timeout) const
{
  const timespec limit{ static_cast<time_t>(timeout / k_second), static_cast<long>(timeout % k_second) };
  // Not retried: a signal is meant to end the wait, and the machine serves it next.
  return ::ppoll(fds.data(), fds.size(), &limit, nullptr) > 0;
}

void
HostWait::rest_until(Nanos when) const
{
  const Nanos left = when - now();
  if (left > k_most_spun) {
    wait({}, left);
    return;
  }
  // A sleep comes back late and costs more than so short a wait.
  while (now() < when) {
  }
}

} // namespace pc
