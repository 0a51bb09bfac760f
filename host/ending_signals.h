// The signals that end a process by default, for a program that would rather
// end cleanly (give back a terminal, write its files) when one comes.
#pragma once

#include <vector>

namespace host {

// Every signal whose default action ends the process, the real-time ones
// included (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM,
// SIGXFSZ, ...). Faults of the program itself (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) are not among them: they
// are left to end it as they would.
std::vector<int> ending_signals();

} // namespace host
