// Host signals as the machine serves them at its next call: the three
// breaks as the keyboard's Ctrl-Break and DOS's check for it, every other
// ending signal by ending the run, Ctrl-Z by giving the terminal back while
// the process is stopped.
#include "pc/machine_impl.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace pc {

// A host signal that ends a run (SIGINT, SIGTERM, SIGHUP) is the keyboard's
// Ctrl-Break: it raises IRQ 1, taken as soon as interrupts allow.
void
Machine::Impl::press_ctrl_break()
{
  break_signal = take_signal();
  keyboard_bios.press_ctrl_break();
}

// DOS's check: a noted break runs INT 23h, but never with interrupts off.
void
Machine::Impl::check_ctrl_break()
{
  if (cpu.interrupt_flag() && dos.take_break()) {
    dispatch_vector(k_ctrl_break_vector);
  }
}

// Signals that are the host's business, not the program's: the run ends
// (everything given back first), or the terminal is given back while the
// process is stopped.
void
Machine::Impl::serve_host_signals()
{
  if (const int number = take_ending_signal(); number != 0) {
    begin_note();
    char line[128];
    if (number == SIGPIPE) {
      std::snprintf(line, sizeof line, "pc: output gone (standard output or the trace was closed by its reader)\n");
    } else {
      std::snprintf(line, sizeof line, "pc: %s (signal %d): the run ends\n", strsignal(number), number);
    }
    err->write(line, std::strlen(line));
    err->flush();
    self.exit(128 + number);
  }
  if (take_stop_request()) {
    stop_host();
  }
  if (take_continued()) {
    if (host_terminal) {
      host_terminal->resume();
    }
    out->resume();
  }
}

void
Machine::Impl::stop_host()
{
  out->suspend();
  err->flush();
  if (host_terminal) {
    host_terminal->suspend();
  }
  stop_as_sigtstp_would();
  if (host_terminal) {
    host_terminal->resume();
  }
  out->resume();
  take_continued(); // served just now
}

} // namespace pc
