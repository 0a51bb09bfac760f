// The tavisro binary from the command line: arguments, the file, the statuses.
#include "tests/e2e/command_line_cases.h"
#include "tests/e2e/run_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using e2e::CommandLineCase;
using e2e::loaded_transcript;
using testing_support::read_file;

class CommandLine : public testing::TestWithParam<CommandLineCase>
{};

TEST_P(CommandLine, PrintsAndEndsAsDocumented)
{
  const CommandLineCase& c = GetParam();
  const testing_support::TempDir dir;
  for (const auto& [name, bytes] : e2e::command_line_files(c, read_file(TAVISRO_EXAMPLES_DIR "/kt9_2k.hex"))) {
    dir.write(name, bytes);
  }
  if (c.directory != nullptr) {
    std::filesystem::create_directory(dir.path() / c.directory);
  }
  e2e::RunOptions options;
  options.argv.push_back(TAVISRO_BINARY);
  options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
  options.working_directory = dir.path().string();

  const e2e::RunResult result = e2e::run_tool(options);

  ASSERT_TRUE(result.exited()) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.exit_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Tavisro, CommandLine, testing::ValuesIn(e2e::command_line_cases()),
                         [](const testing::TestParamInfo<CommandLineCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(CommandLineSample, ShippedSampleLoadsFromItsOwnDirectory)
{
  e2e::RunOptions options;
  options.argv = { TAVISRO_BINARY, "3" };
  options.working_directory = TAVISRO_EXAMPLES_DIR;
  const e2e::RunResult result = e2e::run_tool(options);
  EXPECT_EQ(result.out, loaded_transcript("kt9_2k.hex", "3"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 99);
}

} // namespace
