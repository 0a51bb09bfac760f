// Host signals that end a run (SIGINT, SIGTERM, SIGHUP): the handler only
// notes the signal; the machine acts on it at its next call, where it can
// run the tool's Ctrl-Break handler or restore everything and exit.
#pragma once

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

// A signal has come and not yet been taken.
bool signal_pending();
// The signal number, cleared; 0 when none came.
int take_signal();

} // namespace pc
