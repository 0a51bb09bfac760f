// tavisro set up badly, given hostile output, left waiting for what can never
// come, and ended by signals: it refuses or ends with the documented status
// and message, and destroys nothing on the way. The simulated loader on COM2,
// the virtual clock.
#include "tests/e2e/run_tool.h"
#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using testing_support::read_file;
using namespace std::chrono_literals;

using Environment = std::vector<std::pair<std::string, std::string>>;

// `blocks` used blocks from 0000h on, one 16-byte record each.
std::string
hex_file(int blocks)
{
  std::string text;
  char line[64];
  for (int b = 0; b < blocks; ++b) {
    const unsigned address = static_cast<unsigned>(b) * 16;
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    int at = std::snprintf(line, sizeof line, ":10%04X00", address);
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned byte = (address * 3 + i * 5) & 0xFF;
      sum += byte;
      at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X", byte);
    }
    std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  }
  return text + ":00000001FF\r\n";
}

// A PC with nothing set but what the case gives.
Environment
environment(Environment settings)
{
  Environment all = { { "TAVISRO_COM1", "" },     { "TAVISRO_COM2", "" },  { "TAVISRO_COM3", "" },
                      { "TAVISRO_COM4", "" },     { "TAVISRO_KEYS", "" },  { "TAVISRO_CLOCK", "" },
                      { "TAVISRO_COM3_IRQ", "" }, { "TAVISRO_VIDEO", "" }, { "TAVISRO_TRACE", "" },
                      { "TAVISRO_CPU_NS", "" } };
  for (const auto& [name, value] : settings) {
    for (auto& entry : all) {
      if (entry.first == name) {
        entry.second = value;
      }
    }
  }
  return all;
}

e2e::RunResult
run_in(const testing_support::TempDir& dir, const Environment& settings,
       std::vector<std::string> args = { "2", "fw.hex" })
{
  e2e::RunOptions options;
  options.argv.push_back(TAVISRO_BINARY);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.environment = environment(settings);
  options.working_directory = dir.path().string();
  return e2e::run_tool(options);
}

// ---------------------------------------------------------------------------
// Settings that cannot work are refused before anything is acquired.

struct RefusedCase
{
  const char* name;
  Environment settings;
  std::string message; // the start of standard error
};

using RefusedSetting = testing_support::CaseTable<RefusedCase>;

// The HEX file, a trace of an earlier run and an image of an earlier run are
// in the directory; a refused setting changes none of them and makes nothing.
TEST_P(RefusedSetting, EndsWith125AndTouchesNothing)
{
  const testing_support::TempDir dir;
  const std::string hex = hex_file(3);
  dir.write("fw.hex", hex);
  const std::string old_trace = "# tavisro trace\n000000001000 in  03FD 60\n";
  dir.write("old-trace.txt", old_trace);
  const std::string old_image(0x10000, '\x5A');
  dir.write("old.bin", old_image);

  const e2e::RunResult result = run_in(dir, c.settings);

  ASSERT_TRUE(result.exited());
  EXPECT_EQ(result.exit_status, 125);
  EXPECT_EQ(result.out, "") << "the tool never started";
  EXPECT_EQ(result.err.rfind("tavisro: " + c.message, 0), 0u) << result.err;
  EXPECT_EQ(read_file(dir.path() / "fw.hex"), hex);
  EXPECT_EQ(read_file(dir.path() / "old-trace.txt"), old_trace);
  EXPECT_EQ(read_file(dir.path() / "old.bin"), old_image);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 3u) << "no file made";
}

INSTANTIATE_TEST_SUITE_P(
  NothingDestroyed, RefusedSetting,
  testing::Values(
    // The trace named after the HEX file would have overwritten it.
    RefusedCase{ "trace_on_the_hex_file",
                 { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_TRACE", "fw.hex" } },
                 "TAVISRO_TRACE=fw.hex: holds something other than a tavisro trace and is not overwritten" },
    // A bad setting read after the trace: the trace of the earlier run stays.
    RefusedCase{ "bad_interrupt_line_after_a_trace",
                 { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_TRACE", "old-trace.txt" }, { "TAVISRO_COM3_IRQ", "7" } },
                 "TAVISRO_COM3_IRQ=7: " },
    RefusedCase{ "bad_kt9_option_after_a_new_trace",
                 { { "TAVISRO_COM2", "kt9:image=old.bin,stall=x" }, { "TAVISRO_TRACE", "new-trace.txt" } },
                 "TAVISRO_COM2=kt9:image=old.bin,stall=x: kt9 option 'stall=x'" },
    RefusedCase{ "trace_that_takes_nothing",
                 { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_TRACE", "/dev/full" } },
                 "TAVISRO_TRACE=/dev/full: cannot be written (No space left on device)" },
    RefusedCase{ "trace_in_a_directory_that_is_not_there",
                 { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_TRACE", "no-dir/trace.txt" } },
                 "TAVISRO_TRACE=no-dir/trace.txt: cannot be created (No such file or directory)" },
    RefusedCase{ "key_time_that_would_overflow",
                 { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_KEYS", "9999999999s:ESC" } },
                 "TAVISRO_KEYS=9999999999s:ESC: '9999999999s:ESC' is not TIME:KEY" },
    RefusedCase{ "flood_of_four_gigabytes",
                 { { "TAVISRO_COM2", "kt9:flood=1:4294967295" } },
                 "TAVISRO_COM2=kt9:flood=1:4294967295: kt9 option 'flood=1:4294967295': expected FRAME or start, "
                 "optionally :COUNT from 1 to 100000" },
    RefusedCase{ "turnaround_beyond_an_hour",
                 { { "TAVISRO_COM2", "kt9:turnaround=4294967295s" } },
                 "TAVISRO_COM2=kt9:turnaround=4294967295s: kt9 option 'turnaround=4294967295s'" },
    RefusedCase{ "image_in_a_directory_that_is_not_there",
                 { { "TAVISRO_COM2", "kt9:image=no-dir/kt9.bin" } },
                 "TAVISRO_COM2=kt9:image=no-dir/kt9.bin: kt9 option 'image=no-dir/kt9.bin': cannot be created" },
    RefusedCase{ "log_that_is_a_directory",
                 { { "TAVISRO_COM2", "kt9:log=." } },
                 "TAVISRO_COM2=kt9:log=.: kt9 option 'log=.': is a directory" }),
  [](const testing::TestParamInfo<RefusedCase>& case_info) { return std::string(case_info.param.name); });

// A FIFO nobody reads is refused at once instead of holding the set-up.
TEST(NothingDestroyed, TraceOnAFifoWithoutReaderDoesNotBlock)
{
  const testing_support::TempDir dir;
  dir.write("fw.hex", hex_file(3));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  const e2e::RunResult result = run_in(dir, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_TRACE", "fifo" } });
  ASSERT_TRUE(result.exited()) << "blocked";
  EXPECT_EQ(result.exit_status, 125);
  EXPECT_EQ(result.err, "tavisro: TAVISRO_TRACE=fifo: has no reader (No such device or address)\n");
}

// A trace of an earlier run is ours: overwritten, with its header first.
TEST(NothingDestroyed, TraceOfAnEarlierRunIsOverwritten)
{
  const testing_support::TempDir dir;
  dir.write("fw.hex", hex_file(3));
  dir.write("trace.txt", "# tavisro trace\nstale\n");
  const e2e::RunResult result = run_in(dir, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_TRACE", "trace.txt" } });
  ASSERT_TRUE(result.exited());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const std::string trace = read_file(dir.path() / "trace.txt");
  EXPECT_EQ(trace.rfind("# tavisro trace\n000000", 0), 0u) << trace.substr(0, 80);
  EXPECT_EQ(trace.find("stale"), std::string::npos);
}

// Standard output that cannot take the transcript is told of, not ignored.
TEST(NothingDestroyed, AnOutputWriteErrorIsTold)
{
  const testing_support::TempDir dir;
  const std::string hex = hex_file(3);
  dir.write("fw.hex", hex);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int full = ::open("/dev/full", O_WRONLY);
    const int err = ::open((dir.path() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (full < 0 || err < 0 || ::dup2(full, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::chdir(dir.path().c_str()) != 0 || ::setenv("TAVISRO_COM2", "kt9", 1) != 0) {
      ::_exit(126);
    }
    ::execl(TAVISRO_BINARY, TAVISRO_BINARY, "2", "fw.hex", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the download itself went well";
  EXPECT_EQ(read_file(dir.path() / "err.txt"),
            "pc: cannot write standard output: No space left on device; the output is incomplete\n");
}

// ---------------------------------------------------------------------------
// A run that can never end by itself.

// The device hangs, no key can come (no terminal, no scripted key left): the
// run ends with 125 instead of spinning, and says why.
TEST(NothingCanCome, AStalledDeviceWithoutKeyboardEndsTheRun)
{
  const testing_support::TempDir dir;
  dir.write("fw.hex", hex_file(8));
  const std::string image = (dir.path() / "kt9.bin").string();
  const e2e::RunResult result =
    run_in(dir, { { "TAVISRO_COM2", "kt9:stall=5,image=" + image }, { "TAVISRO_KEYS", "1ms:x" } });
  ASSERT_TRUE(result.exited()) << "still running";
  EXPECT_EQ(result.exit_status, 125);
  EXPECT_EQ(result.err, "pc: the program waits for a byte or a key, but none can come: no device can send any more, "
                        "nothing is on its way, no scripted keys are left and there is no keyboard\r\n");
  EXPECT_NE(result.out.find("(000040) "), std::string::npos) << "waiting for frame 5's reply";
  EXPECT_EQ(result.out.find("download complete!"), std::string::npos);
  EXPECT_EQ(read_file(image).size(), 0x10000u) << "the device's memory is written";
}

// A key that will come, however late, keeps the run waiting: Escape ends it.
TEST(NothingCanCome, AScriptedKeyStillToComeKeepsTheRun)
{
  const testing_support::TempDir dir;
  dir.write("fw.hex", hex_file(8));
  const e2e::RunResult result = run_in(dir, { { "TAVISRO_COM2", "kt9:stall=5" }, { "TAVISRO_KEYS", "20s:ESC" } });
  ASSERT_TRUE(result.exited());
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("aborted by user!"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Signals: the run ends as documented, with the device's files written.

// Starts tavisro in its own process group with standard output to `out_fd`,
// standard error to err.txt and standard input from /dev/null.
pid_t
start(const testing_support::TempDir& dir, const Environment& settings, int out_fd)
{
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  ::setpgid(0, 0);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  const int err = ::open((dir.path() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_fd < 0 || err < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0 || ::chdir(dir.path().c_str()) != 0) {
    ::_exit(126);
  }
  for (const auto& [name, value] : environment(settings)) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ::execl(TAVISRO_BINARY, TAVISRO_BINARY, "2", "fw.hex", static_cast<char*>(nullptr));
  ::_exit(127);
}

// The wait status of `pid`, killing it when it does not end within `limit`.
int
finish(pid_t pid, std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "did not end in time";
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  return status;
}

class EndingSignal : public testing::TestWithParam<int>
{};

// A signal that would end the process ends the run: the device's image and
// log are written, the status is 128 + the signal.
TEST_P(EndingSignal, EndsTheRunWithTheDevicesFilesWritten)
{
  const int signal = GetParam();
  const testing_support::TempDir dir;
  dir.write("fw.hex", hex_file(8));
  const int out = ::open((dir.path() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  // Stalled at frame 3, with a key far in the future: the run waits.
  const pid_t pid =
    start(dir, { { "TAVISRO_COM2", "kt9:stall=3,image=kt9.bin,log=kt9.log" }, { "TAVISRO_KEYS", "9000s:ESC" } }, out);
  ::close(out);
  std::this_thread::sleep_for(300ms);
  ::kill(pid, signal);
  const int status = finish(pid, 20s);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  EXPECT_NE(read_file(dir.path() / "err.txt").find("(signal " + std::to_string(signal) + "): the run ends"),
            std::string::npos)
    << read_file(dir.path() / "err.txt");
  EXPECT_EQ(read_file(dir.path() / "kt9.bin").size(), 0x10000u);
  EXPECT_NE(read_file(dir.path() / "kt9.log").find("command mode"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(NothingDestroyed, EndingSignal,
                         testing::Values(SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF),
                         [](const testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

// Standard output read by a pipe that closes: output gone, not a crash.
// (The PC's own messages are in the console's text mode: CR LF.)
TEST(NothingDestroyed, OutputGoneEndsTheRunWithTheDevicesFilesWritten)
{
  const testing_support::TempDir dir;
  dir.write("fw.hex", hex_file(1024)); // a transcript longer than the output buffer
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]); // the reader is gone before the first write
  const pid_t pid = start(dir, { { "TAVISRO_COM2", "kt9:image=kt9.bin,log=kt9.log" } }, pipe_fds[1]);
  ::close(pipe_fds[1]);
  const int status = finish(pid, 20s);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
  EXPECT_EQ(read_file(dir.path() / "err.txt"),
            "pc: output gone (standard output or the trace was closed by its reader)\r\n");
  EXPECT_EQ(read_file(dir.path() / "kt9.bin").size(), 0x10000u);
  EXPECT_FALSE(read_file(dir.path() / "kt9.log").empty());
}

} // namespace
