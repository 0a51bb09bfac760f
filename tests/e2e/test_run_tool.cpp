// The end-to-end harness itself: what later tests of the whole download rely on.
#include "tests/e2e/run_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Runs a shell script as the tool under test, so each test can make the child produce exactly the
// output, status or signal it checks.
e2e::RunResult
shell(const std::string& script, e2e::RunOptions options = {})
{
  options.argv = { "/bin/sh", "-c", script };
  return e2e::run_tool(options);
}

TEST(RunTool, KeepsOutputErrorAndStatusApart)
{
  // The \r\n must come back as two bytes, with no line-ending translation.
  const e2e::RunResult result = shell("printf 'a\\r\\nb'; printf 'oops' >&2; exit 7");
  EXPECT_TRUE(result.exited());
  EXPECT_EQ(result.out, "a\r\nb");
  EXPECT_EQ(result.err, "oops");
  EXPECT_EQ(result.exit_status, 7);
}

TEST(RunTool, OnATerminalOutputAndErrorShareItByteForByte)
{
  e2e::RunOptions options;
  options.on_terminal = true;
  const e2e::RunResult result =
    shell("test -t 1 && test -t 2 && ! test -t 0 && printf 'a\\nb'; printf '|e' >&2; exit 4", options);
  EXPECT_EQ(result.out, "a\nb|e");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 4);
}

TEST(RunTool, PassesEnvironmentAdditionsAndReplacements)
{
  ::setenv("TAVISRO_RUN_TOOL_PROBE", "parent", 1);
  e2e::RunOptions options;
  // The probe is "parent" in this process, so "child" shows a given value replaces the inherited
  // one; "x y" must arrive as one value.
  options.environment = { { "TAVISRO_RUN_TOOL_PROBE", "child" }, { "TAVISRO_RUN_TOOL_EXTRA", "x y" } };
  const e2e::RunResult result =
    shell("printf '%s|%s' \"$TAVISRO_RUN_TOOL_PROBE\" \"$TAVISRO_RUN_TOOL_EXTRA\"", options);
  ::unsetenv("TAVISRO_RUN_TOOL_PROBE");
  EXPECT_EQ(result.out, "child|x y");
}

TEST(RunTool, StartsInTheGivenDirectoryWithEmptyInput)
{
  const testing_support::TempDir dir;
  dir.write("marker", "here");
  e2e::RunOptions options;
  options.working_directory = dir.path().string();
  // The second cat reads standard input, so the run ends only if that input is empty.
  const e2e::RunResult result = shell("cat marker; cat", options);
  EXPECT_EQ(result.out, "here");
  EXPECT_EQ(result.exit_status, 0);
}

TEST(RunTool, ReportsTheSignalThatEndedTheChild)
{
  // $$ is the shell itself, so the shell ends by SIGTERM instead of exiting.
  const e2e::RunResult result = shell("kill -TERM $$");
  EXPECT_FALSE(result.exited());
  EXPECT_EQ(result.signal, SIGTERM);
}

TEST(RunTool, KillsAHungChildAndWhatItStartedAtTheTimeLimit)
{
  e2e::RunOptions options;
  options.time_limit = std::chrono::milliseconds(300);
  // The grandchild keeps the output pipe open: it must be killed as well.
  const e2e::RunResult result = shell("sleep 60 & printf started; wait", options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.exited());
  EXPECT_EQ(result.out, "started");
}

TEST(RunTool, AProgramThatCannotStartEndsWith127)
{
  e2e::RunOptions options;
  options.argv = { "/nonexistent/tavisro" };
  const e2e::RunResult result = e2e::run_tool(options);
  EXPECT_EQ(result.exit_status, 127);
  EXPECT_NE(result.err.find("cannot start"), std::string::npos);
}

} // namespace
