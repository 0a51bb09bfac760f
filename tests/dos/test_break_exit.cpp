// The DOS program's Ctrl-Break exit from its start-up, against our PC's DOS
// (DOSBox's DOS never runs INT 23h, for a break or a Ctrl-C in the buffer):
// a break before the tool's own handler ends the run with 130, never with
// DOS's 0; the tool's handler, hooked later, takes over and gives it back.
#include "dos/break_exit.h"

#include "platform/runtime.h"
#include "tests/support/case_table.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using testing_support::TestMachine;
using testing_support::vector_of;

struct HostBreak
{
  const char* name;
  int signal;
};

using BreakExit = testing_support::CaseTable<HostBreak>;

TEST_P(BreakExit, EndsTheRunWith130AtTheNextDosCall)
{
  TestMachine t;
  dos::hook_break_exit();
  std::raise(c.signal);
  EXPECT_EQ(t.exit_status_of([] { pc::inp(0x3FD); }), -1) << "not at a port access";
  EXPECT_EQ(t.exit_status_of([] { pc::con_printf("banner"); }), dos::k_break_status);
  EXPECT_EQ(t.transcript(), "") << "DOS checks before it writes";
}

// Each of the host's breaks is the keyboard's Ctrl-Break, which on a real PC
// is SIGINT's status.
INSTANTIATE_TEST_SUITE_P(Signals, BreakExit,
                         testing::Values(HostBreak{ "SIGINT", SIGINT }, HostBreak{ "SIGTERM", SIGTERM },
                                         HostBreak{ "SIGHUP", SIGHUP }),
                         [](const testing::TestParamInfo<HostBreak>& host) { return host.param.name; });

int g_tool_breaks = 0;

void
tool_break()
{
  ++g_tool_breaks;
}

TEST(BreakExitAndTheToolsHandler, TheToolsHandlerTakesOverAndGivesItBack)
{
  TestMachine t;
  dos::hook_break_exit();
  const pc::FarPtr start_up = vector_of(0x23);

  g_tool_breaks = 0;
  testing_support::hook_vector(0x23, tool_break);
  std::raise(SIGINT);
  EXPECT_EQ(t.exit_status_of([] { pc::con_printf("x"); }), -1) << "the tool's handler returns";
  EXPECT_EQ(g_tool_breaks, 1);

  testing_support::set_vector(0x23, start_up);
  std::raise(SIGINT);
  EXPECT_EQ(t.exit_status_of([] { pc::con_printf("y"); }), dos::k_break_status);
  EXPECT_EQ(t.transcript(), "x");
}

} // namespace
