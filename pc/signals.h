// Host signals while the PC runs. The handlers only note a signal; the
// machine acts on it at its next call.
// - SIGINT, SIGTERM, SIGHUP: a break: the tool's Ctrl-Break handler, or the
//   run ends (take_signal).
// - Every other signal that would end the process (SIGQUIT, SIGPIPE, SIGUSR1,
//   SIGALRM, SIGXFSZ, the real-time signals, ...): the run ends, after the
//   terminal, the host ports and the devices' files are given back
//   (take_ending_signal). Faults of the program itself (SIGSEGV, SIGBUS,
//   SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) are left as they are, and so
//   is a signal that is already ignored or handled when the catcher comes.
// - SIGTSTP: the terminal goes back to normal, then the process stops as
//   SIGTSTP would stop it; SIGCONT: the terminal is taken again.
#pragma once

#include <atomic>

namespace pc {

// Installs the handlers while it lives and puts the previous ones back.
class SignalCatcher
{
public:
  SignalCatcher();
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;
};

namespace detail {
// Raised by every handler after its note, lowered only when no note is left:
// the machine looks at this one flag at every call.
extern std::atomic<bool> g_signal_raised;
// Whether a note is left; lowers the flag when none is.
bool signal_noted();
} // namespace detail

// A signal has come and not yet been taken.
inline bool
signal_pending()
{
  return detail::g_signal_raised.load(std::memory_order_relaxed) && detail::signal_noted();
}
// A break signal has come and not yet been taken.
bool break_pending();
// The break signal (SIGINT, SIGTERM, SIGHUP), cleared; 0 when none came.
int take_signal();
// Any other signal that ends the run, cleared; 0 when none came.
int take_ending_signal();
// SIGTSTP came (cleared).
bool take_stop_request();
// SIGCONT came (cleared).
bool take_continued();
// Stops the process as SIGTSTP's default action would, and returns once it
// has been continued. Only while a SignalCatcher lives.
void stop_as_sigtstp_would();

} // namespace pc
