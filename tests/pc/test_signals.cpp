// A host signal: the tool's Ctrl-Break handler when it hooked one, else the
// run ends with 128 + the signal.
#include "pc/machine.h"
#include "pc/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using testing_support::TestMachine;

int g_breaks = 0;

void
ctrl_break()
{
  ++g_breaks;
}

TEST(Signals, WithoutAHandlerTheRunEndsWith128PlusTheSignal)
{
  struct Case
  {
    int signal;
    int status;
  };
  for (const Case& c : { Case{ SIGINT, 130 }, Case{ SIGTERM, 143 }, Case{ SIGHUP, 129 } }) {
    TestMachine t;
    std::raise(c.signal);
    EXPECT_EQ(t.exit_status_of([] { pc::inp(0x3FD); }), c.status);
  }
}

TEST(Signals, HookedCtrlBreakHandlerIsCalledAtTheNextCall)
{
  TestMachine t;
  g_breaks = 0;
  pc::Regs r;
  r.ax = 0x2523;
  const pc::FarPtr entry = pc::far_entry(ctrl_break);
  r.ds = entry.segment;
  r.dx = entry.offset;
  pc::int86(0x21, r);
  std::raise(SIGINT);
  EXPECT_EQ(g_breaks, 0);
  pc::inp(0x3FD);
  EXPECT_EQ(g_breaks, 1);
  pc::inp(0x3FD);
  EXPECT_EQ(g_breaks, 1);
}

// Any other signal that would end the process is the host's business: the
// run ends (the machine gives everything back first), the program's break
// handler is not called.
TEST(Signals, OtherEndingSignalsEndTheRunWith128PlusTheSignal)
{
  for (const int signal : { SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ, SIGRTMIN + 1 }) {
    TestMachine t;
    g_breaks = 0;
    pc::Regs r;
    r.ax = 0x2523;
    const pc::FarPtr entry = pc::far_entry(ctrl_break);
    r.ds = entry.segment;
    r.dx = entry.offset;
    pc::int86(0x21, r);
    std::raise(signal);
    EXPECT_EQ(t.exit_status_of([] { pc::inp(0x3FD); }), 128 + signal);
    EXPECT_EQ(g_breaks, 0);
    EXPECT_NE(t.err.text.find("(signal " + std::to_string(signal) + "): the run ends"), std::string::npos)
      << t.err.text;
  }
}

TEST(Signals, ABrokenPipeIsOutputGone)
{
  TestMachine t;
  std::raise(SIGPIPE);
  EXPECT_EQ(t.exit_status_of([] { pc::inp(0x3FD); }), 128 + SIGPIPE);
  EXPECT_EQ(t.err.text, "pc: output gone (standard output or the trace was closed by its reader)\r\n");
}

} // namespace
