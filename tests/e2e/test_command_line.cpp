// The tavisro binary from the command line: arguments, the file, the statuses.
#include "tests/e2e/command_line_cases.h"
#include "tests/e2e/run_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using e2e::CommandLineCase;
using e2e::loaded_transcript;
using testing_support::read_file;

// The host program's one line after "COMn not found!" for a port nobody
// wired (the DOS program has none): the case's standard error, then that.
std::string
host_err(const CommandLineCase& c)
{
  // Only a status-99 run whose standard output ends in " not found!" gets the hint appended; every
  // other case keeps its own standard error unchanged.
  const std::string not_found = " not found!";
  if (c.status != 99 || c.out.size() < not_found.size() ||
      c.out.compare(c.out.size() - not_found.size(), not_found.size(), not_found) != 0) {
    return c.err;
  }
  // With no arguments the port is taken as "1"; atoi gives 0 for text that is not a number, which
  // then fails the 1 to 4 range check and leaves the error text as it is.
  const std::string typed = c.arguments.empty() ? "1" : c.arguments[0];
  const int number = std::atoi(typed.c_str());
  // 13 and 14 map to COM3 and COM4, so "13" gives port 3; 0, 5 or -1 pass through unchanged and
  // fail the range check.
  const int port = number == 13 ? 3 : number == 14 ? 4 : number;
  if (port < 1 || port > 4) {
    return c.err;
  }
  // The hint repeats the command as typed, e.g. "tavisro 13 test.hex" for the arguments {"13",
  // "test.hex"}.
  std::string command = "tavisro";
  for (const std::string& argument : c.arguments) {
    command += " " + argument;
  }
  const std::string com = std::to_string(port);
  return c.err + "tavisro: hint: COM" + com + " is not wired: set TAVISRO_COM" + com +
         " to the serial device it stands for, e.g. TAVISRO_COM" + com + "=/dev/ttyUSB0 " + command +
         " (tavisro --ports lists the host's ports, TAVISRO_COM" + com + "=kt9 the simulated loader)\n";
}

// No port wired, whatever this process's environment has.
const std::vector<std::pair<std::string, std::string>> k_nothing_wired = { { "TAVISRO_COM1", "" },
                                                                           { "TAVISRO_COM2", "" },
                                                                           { "TAVISRO_COM3", "" },
                                                                           { "TAVISRO_COM4", "" } };

class CommandLine : public testing::TestWithParam<CommandLineCase>
{};

TEST_P(CommandLine, PrintsAndEndsAsDocumented)
{
  const CommandLineCase& c = GetParam();
  // Each case gets a fresh temporary directory holding its files, which are built from the shipped
  // sample's bytes; a case that names a directory also gets that directory created empty.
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
  // Emptying all four TAVISRO_COMn variables leaves every port unwired, whatever the caller's
  // environment holds, which is why host_err's hint is what standard error must show.
  options.environment = k_nothing_wired;

  const e2e::RunResult result = e2e::run_tool(options);

  // The ASSERT stops the test before the output is compared if the process was killed by a signal
  // or ran out of time.
  ASSERT_TRUE(result.exited()) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, host_err(c));
  EXPECT_EQ(result.exit_status, c.status);
}

// Each case's name becomes its test name, so the names must be unique and valid gtest names.
INSTANTIATE_TEST_SUITE_P(Tavisro, CommandLine, testing::ValuesIn(e2e::command_line_cases()),
                         [](const testing::TestParamInfo<CommandLineCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(CommandLineSample, ShippedSampleLoadsFromItsOwnDirectory)
{
  e2e::RunOptions options;
  // Only the port is given, and the expected transcript is that of loading kt9_2k.hex from the
  // working directory.
  options.argv = { TAVISRO_BINARY, "3" };
  options.working_directory = TAVISRO_EXAMPLES_DIR;
  options.environment = k_nothing_wired;
  const e2e::RunResult result = e2e::run_tool(options);
  EXPECT_EQ(result.out, loaded_transcript("kt9_2k.hex", "3"));
  EXPECT_EQ(result.err, "tavisro: hint: COM3 is not wired: set TAVISRO_COM3 to the serial device it stands for, e.g. "
                        "TAVISRO_COM3=/dev/ttyUSB0 tavisro 3 (tavisro --ports lists the host's ports, "
                        "TAVISRO_COM3=kt9 the simulated loader)\n");
  // 99 is the same status the unwired-port cases end with.
  EXPECT_EQ(result.exit_status, 99);
}

} // namespace
