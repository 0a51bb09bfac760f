#include "host/ending_signals.h"

#include <csignal>

namespace host {

std::vector<int>
ending_signals()
{
  std::vector<int> numbers{ SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR };
#ifdef SIGSTKFLT
  numbers.push_back(SIGSTKFLT);
#endif
  for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) {
    numbers.push_back(n);
  }
  return numbers;
}

} // namespace host
