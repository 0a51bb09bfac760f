// Tavisro on a host serial port, in real time: its COM port is the slave of a
// pseudo-terminal whose master kt9sim holds. No timing is asserted; the time
// limits are generous for busy machines.
#include "real_time_support.h"
#include "run_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using e2e::hex_image;
using e2e::HexImage;
using e2e::Pty;
using e2e::settings_of;
using e2e::spawn;
using e2e::TerminalReader;
using e2e::TerminalSettings;
using e2e::unix_lines;
using e2e::wait_for;
using testing_support::read_file;

using namespace std::chrono_literals;

constexpr auto k_time_limit = 60s;

std::vector<std::pair<std::string, std::string>>
port_environment(const std::string& device)
{
  // No TAVISRO_CLOCK: a host device brings the real clock itself.
  return { { "TAVISRO_COM2", device } };
}

TEST(RealSerial, TheRateSearchFindsTheDeviceAndTheWholeImageArrives)
{
  const testing_support::TempDir dir;
  const HexImage hex = hex_image(6);
  const std::string hex_path = dir.write("image.hex", hex.text);
  e2e::Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600");
  const TerminalSettings port_before = settings_of(device.slave());

  const e2e::RunResult run = e2e::run_tool(
    { { TAVISRO_BINARY, "2", hex_path }, port_environment(device.slave()), dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::string out = unix_lines(run.out);
  EXPECT_NE(out.find("Try communication at 9600 Baud\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Try communication at 38400 Baud\n"), std::string::npos) << "found at the first rate";
  EXPECT_NE(out.find("load..."), std::string::npos) << out;
  EXPECT_NE(out.find("\nfertig!\ndownload complete!\n"), std::string::npos) << out;
  EXPECT_TRUE(settings_of(device.slave()) == port_before) << "the port's settings are given back";
  EXPECT_TRUE(device.stop_and_read_image() == hex.image) << "the device's memory is the HEX file's image";
}

TEST(RealSerial, AHomeRateLaterInTheTableIsFound)
{
  const testing_support::TempDir dir;
  const HexImage hex = hex_image(2);
  const std::string hex_path = dir.write("image.hex", hex.text);
  e2e::Kt9Sim device(KT9SIM_BINARY, dir, "rate=19200");

  const e2e::RunResult run = e2e::run_tool(
    { { TAVISRO_BINARY, "2", hex_path }, port_environment(device.slave()), dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string out = unix_lines(run.out);
  EXPECT_NE(out.find("Try communication at 19200 Baud\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Try communication at 4800 Baud\n"), std::string::npos) << out;
  EXPECT_TRUE(device.stop_and_read_image() == hex.image);
}

// A '?' the device sends while a frame is still coming in, then 'E' for that
// frame: the '?' is never taken as the frame's answer. Each run holds the
// image or fails; none says "download complete!" otherwise. These strays
// end milliseconds before the frame does, so the link has them before it
// writes the frame's last byte, however late the host lets either program
// run. (Strays closer to the end are told apart in the virtual clock's
// tests; in real time that depends on the host running both in time.)
struct EarlyAccept
{
  const char* name;
  const char* options;
};

class EarlyAcceptInRealTime : public testing::TestWithParam<EarlyAccept>
{};

TEST_P(EarlyAcceptInRealTime, NeverAFalseSuccess)
{
  const testing_support::TempDir dir;
  const HexImage hex = hex_image(8);
  const std::string hex_path = dir.write("image.hex", hex.text);
  e2e::Kt9Sim device(KT9SIM_BINARY, dir, GetParam().options);

  const e2e::RunResult run = e2e::run_tool(
    { { TAVISRO_BINARY, "2", hex_path }, port_environment(device.slave()), dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  const bool holds_image = device.stop_and_read_image() == hex.image;
  if (run.exit_status == 0 || run.out.find("download complete!") != std::string::npos) {
    EXPECT_TRUE(holds_image) << "status " << run.exit_status << " but the device's memory differs\n" << run.out;
    EXPECT_EQ(run.exit_status, 0);
  }
  // Sent a whole character or more before the frame's end: told apart.
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
  Strays, EarlyAcceptInRealTime,
  testing::Values(EarlyAccept{ "at_5ms_before_frame_2", "early=2:5ms,reply=E@2" },
                  EarlyAccept{ "at_3ms_before_frames_3_and_6", "early=3:3ms,reply=E@3,early=6:3ms,reply=E@6" }),
  [](const testing::TestParamInfo<EarlyAccept>& case_info) { return std::string(case_info.param.name); });

TEST(RealSerial, EscapeDuringAStallAborts)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(4).text);
  e2e::Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600,stall=2");
  auto environment = port_environment(device.slave());
  // Real time since the PC started: well after the search, in the stall.
  environment.emplace_back("TAVISRO_KEYS", "3s:ESC");

  const e2e::RunResult run =
    e2e::run_tool({ { TAVISRO_BINARY, "2", hex_path }, environment, dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const std::string out = unix_lines(run.out);
  EXPECT_NE(out.find("\nProgramm abgebrochen!\n\naborted by user!\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("fertig!"), std::string::npos) << out;
  const std::string memory = device.stop_and_read_image();
  ASSERT_EQ(memory.size(), 0x10000u);
  EXPECT_NE(memory.substr(0, 16), std::string(16, '\xFF')) << "the first block arrived before the stall";
}

TEST(RealSerial, AMissingPortIsAbsentWithItsReason)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(1).text);
  const std::string missing = (dir.path() / "no-such-tty").string();

  const e2e::RunResult run =
    e2e::run_tool({ { TAVISRO_BINARY, "2", hex_path }, port_environment(missing), dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 99) << run.out << run.err;
  EXPECT_NE(run.out.find("COM2 not found!"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(missing + ": No such file or directory"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("COM2 is absent"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\ntavisro: hint: nothing is there: the adapter is unplugged"), std::string::npos) << run.err;
}

// The host stops the tool's process and lets it go on, over and over, from
// the start to the end (SIGSTOP for 30 to 100 ms, about every 200 ms): the
// PC did not run meanwhile, so no byte may be lost and the whole image
// arrives. The long version of this check is scripts/realtime stress.
class StoppedAndContinued : public ::testing::TestWithParam<unsigned>
{};

TEST_P(StoppedAndContinued, LosesNothing)
{
  const testing_support::TempDir dir;
  const HexImage hex = hex_image(48);
  const std::string hex_path = dir.write("image.hex", hex.text);
  e2e::Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600");
  const std::string out_path = (dir.path() / "out.txt").string();
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0) << std::strerror(errno);

  const pid_t pid = spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + device.slave() }, -1, out, out);
  ::close(out);
  std::mt19937 random(GetParam());
  auto pause = [&random](int from_ms, int to_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(from_ms, to_ms)(random)));
  };
  const auto deadline = std::chrono::steady_clock::now() + k_time_limit;
  int stops = 0;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "tavisro did not end in time";
    }
    pause(100, 170);
    ::kill(pid, SIGSTOP);
    pause(30, 100);
    ::kill(pid, SIGCONT);
    ++stops;
  }

  const std::string transcript = read_file(out_path);
  ASSERT_TRUE(WIFEXITED(status)) << transcript;
  EXPECT_EQ(WEXITSTATUS(status), 0) << transcript;
  EXPECT_NE(transcript.find("download complete!"), std::string::npos) << transcript;
  EXPECT_GT(stops, 5);
  EXPECT_TRUE(device.stop_and_read_image() == hex.image) << "the device's memory is the HEX file's image";
}

INSTANTIATE_TEST_SUITE_P(Seeds, StoppedAndContinued, ::testing::Values(1u, 2u, 3u));

// A pseudo-terminal of the test's own, with nothing answering on its master.
int
count_of(const std::string& text, const std::string& part)
{
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

TEST(RealSerial, APortAnotherProgramHasLockedIsInUse)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(1).text);
  const Pty pty(O_NONBLOCK);
  ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);

  const e2e::RunResult run = e2e::run_tool(
    { { TAVISRO_BINARY, "2", hex_path }, port_environment(pty.slave_path()), dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 99) << run.out << run.err;
  EXPECT_NE(run.out.find("COM2 not found!"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("tavisro: TAVISRO_COM2: " + pty.slave_path() + ": " + std::strerror(EBUSY) +
                         " (in use by another program); COM2 is absent\n"),
            std::string::npos)
    << run.err;
  EXPECT_NE(run.err.find("\ntavisro: hint: another program holds " + pty.slave_path()), std::string::npos) << run.err;
}

std::string
program_on_path(const std::string& name)
{
  for (const char* dir : { "/usr/bin", "/bin", "/usr/sbin", "/sbin" }) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

// The user is not in the group that may use the port: here the test's own
// pseudo-terminal, which only its owner may open, and the tool run as nobody.
TEST(RealSerial, APortTheUserMayNotOpenGivesThePermissionsHint)
{
  const std::string setpriv = program_on_path("setpriv");
  if (::geteuid() != 0 || setpriv.empty()) {
    GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
  }
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(1).text);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(hex_path.c_str(), 0644), 0);
  const Pty pty(O_NONBLOCK);
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0600), 0);

  const e2e::RunResult run =
    e2e::run_tool({ { setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", TAVISRO_BINARY, "2", hex_path },
                    port_environment(pty.slave_path()),
                    dir.path().string(),
                    k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  if (run.err.rfind("setpriv", 0) == 0) {
    GTEST_SKIP() << "setpriv cannot run the tool here: " << run.err;
  }
  EXPECT_EQ(run.exit_status, 99) << run.out << run.err;
  EXPECT_NE(
    run.err.find("tavisro: TAVISRO_COM2: " + pty.slave_path() + ": " + std::strerror(EACCES) + "; COM2 is absent\n"),
    std::string::npos)
    << run.err;
  EXPECT_NE(run.err.find("\ntavisro: hint: you may not use " + pty.slave_path() + ": add yourself to the group"),
            std::string::npos)
    << run.err;
}

// The screen's colours, once set, are reset after the last time they were set.
bool
colours_given_back(const std::string& screen)
{
  const std::size_t set = screen.rfind("\x1b[0;");
  return set == std::string::npos || screen.find("\x1b[0m", set) != std::string::npos;
}

// Waits for what the program wrote before it ended or stopped to have been read.
bool
wait_colours_given_back(TerminalReader& reader)
{
  for (int i = 0; i < 400; ++i) {
    if (colours_given_back(reader.text())) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A download on the user's terminal against kt9sim, with the terminal's and
// the port's settings from before the run.
struct TerminalDownload
{
  TerminalDownload(int blocks, const std::string& device_options)
    : hex_path(dir.write("image.hex", hex_image(blocks).text))
    , device(KT9SIM_BINARY, dir, device_options)
    , terminal_before(settings_of(user.slave()))
    , port_before(settings_of(device.slave()))
  {
  }

  // Starts the tool with the terminal as its screen and `keyboard` (the
  // terminal, or -1 for none) as its standard input.
  pid_t start(int keyboard, bool own_session = true)
  {
    return spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + device.slave() }, keyboard, user.slave(),
                 user.slave(), own_session);
  }

  // How a run that was interrupted in mid-transfer ended.
  struct Ended
  {
    bool transferring = false; // the progress was seen before the interruption
    int status = 0;
    std::string screen;
    bool colours_given_back = true; // asked for with `wait_colours`

    // The transfer was seen, and the tool then ended by itself with `expected`.
    testing::AssertionResult transferred_and_exited_with(int expected) const
    {
      if (!transferring) {
        return testing::AssertionFailure() << "no transfer seen\n" << screen;
      }
      if (!WIFEXITED(status)) {
        return testing::AssertionFailure() << "ended by signal " << WTERMSIG(status) << "\n" << screen;
      }
      if (WEXITSTATUS(status) != expected) {
        return testing::AssertionFailure() << "status " << WEXITSTATUS(status) << ", not " << expected << "\n"
                                           << screen;
      }
      return testing::AssertionSuccess();
    }
  };

  // Starts the tool (see start), waits for `progress` on the screen, lets
  // `interrupt(pid, reader)` act, then waits for the end and for `last` on
  // the screen, and with `wait_colours` for the colours to be given back.
  template <typename Interrupt>
  Ended interrupted(int keyboard, bool own_session, const std::string& progress, Interrupt&& interrupt,
                    const std::string& last, bool wait_colours)
  {
    Ended ended;
    TerminalReader reader(user.master());
    const pid_t pid = start(keyboard, own_session);
    ended.transferring = reader.wait_for_text(progress, k_time_limit);
    interrupt(pid, reader);
    ended.status = wait_for(pid, k_time_limit);
    reader.wait_for_text(last, 2s);
    if (wait_colours) {
      ended.colours_given_back = wait_colours_given_back(reader);
    }
    ended.screen = reader.text();
    return ended;
  }

  bool terminal_given_back() const { return settings_of(user.slave()) == terminal_before; }

  void expect_given_back() const
  {
    EXPECT_TRUE(terminal_given_back()) << "the terminal is given back";
    EXPECT_TRUE(settings_of(device.slave()) == port_before) << "the port's settings are given back";
  }

  const testing_support::TempDir dir;
  const std::string hex_path;
  e2e::Kt9Sim device;
  const Pty user;
  const TerminalSettings terminal_before;
  const TerminalSettings port_before;
};

// Runs that the test's signal interrupts in mid-transfer, with a terminal as
// the keyboard and the screen.
class SignalledInMidTransfer : public ::testing::TestWithParam<int>
{
protected:
  static TerminalDownload::Ended signalled(TerminalDownload& run, const std::string& progress, const std::string& last,
                                           bool wait_colours)
  {
    return run.interrupted(
      run.user.slave(), true, progress, [](pid_t pid, TerminalReader&) { ::kill(pid, GetParam()); }, last,
      wait_colours);
  }
};

// Ctrl-C and the like: the tool's break handler closes the channel and ends
// the run with status 1; the terminal and the port are as they were before.
class SignalInMidTransfer : public SignalledInMidTransfer
{};

TEST_P(SignalInMidTransfer, LeavesTerminalAndPortAsTheyWere)
{
  TerminalDownload run(96, "rate=9600");

  const TerminalDownload::Ended ended = signalled(run, "(000", "aborted by user!", false);

  ASSERT_TRUE(ended.transferred_and_exited_with(1));
  EXPECT_NE(ended.screen.find("aborted by user!"), std::string::npos) << ended.screen;
  EXPECT_EQ(ended.screen.find("fertig!"), std::string::npos) << ended.screen;
  run.expect_given_back();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInMidTransfer, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(signal.param == SIGTERM  ? "Term"
                                              : signal.param == SIGINT ? "Int"
                                                                       : "Hup");
                         });

// The adapter goes away in the middle of the rate search (a hang-up, as an
// unplugged USB adapter gives): told once, with the cure; the search goes on
// hearing nothing and ends as for a silent device.
TEST(RealSerial, AHangUpIsReportedOnceAndTheSearchEndsWithNoAnswer)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(1).text);
  const Pty pty(O_NONBLOCK);
  const int out = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open((dir.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);

  int status = 0;
  bool hung_up = false;
  {
    TerminalReader reader(pty.master());
    const pid_t pid = spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + pty.slave_path() }, -1, out, err);
    if (reader.wait_for_text("\r", k_time_limit)) { // the first wake-up
      hung_up = ::ioctl(pty.slave(), TIOCVHANGUP) == 0;
    }
    if (!hung_up) {
      ::kill(pid, SIGKILL);
    }
    status = wait_for(pid, k_time_limit);
  }
  ::close(out);
  ::close(err);
  if (!hung_up) {
    GTEST_SKIP() << "this test may not hang the terminal up (TIOCVHANGUP needs CAP_SYS_ADMIN)";
  }

  const std::string run_out = unix_lines(read_file(dir.path() / "out"));
  const std::string run_err = read_file(dir.path() / "err");
  ASSERT_TRUE(WIFEXITED(status)) << run_err;
  EXPECT_EQ(WEXITSTATUS(status), 2) << run_out << run_err;
  EXPECT_NE(run_out.find("Try communication at 1200 Baud\n"), std::string::npos) << "every rate tried\n" << run_out;
  EXPECT_NE(run_out.find("KT9 not responding!\n"), std::string::npos) << run_out;
  EXPECT_EQ(count_of(run_err, pty.slave_path() + ": Input/output error; the port is closed\n"), 1) << run_err;
  EXPECT_EQ(count_of(run_err, "hint: " + pty.slave_path() + " hung up"), 1) << run_err;
}

// Every other signal that would end the process ends the run too: status
// 128 + the signal, the terminal and the port as they were, the colours reset.
class EndingSignalInMidTransfer : public SignalledInMidTransfer
{};

TEST_P(EndingSignalInMidTransfer, LeavesTerminalAndPortAsTheyWere)
{
  TerminalDownload run(96, "rate=9600,stall=3");

  const TerminalDownload::Ended ended = signalled(run, "(000020)", "the run ends", true);

  EXPECT_TRUE(ended.colours_given_back) << ended.screen;
  ASSERT_TRUE(ended.transferred_and_exited_with(128 + GetParam()));
  EXPECT_EQ(ended.screen.find("fertig!"), std::string::npos) << ended.screen;
  run.expect_given_back();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalInMidTransfer,
                         ::testing::Values(SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGXFSZ),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

// Ctrl-Z: the terminal is as it was while the tool is stopped; fg: raw again,
// and Escape still reaches the tool.
TEST(Signals, StopGivesTheTerminalBackAndContinueTakesItAgain)
{
  TerminalDownload run(8, "rate=9600,stall=3");

  const auto stop_and_continue = [&run](pid_t pid, TerminalReader& reader) {
    EXPECT_FALSE(run.terminal_given_back()) << "raw while the tool runs";

    ::kill(pid, SIGTSTP);
    int stopped = 0;
    const auto deadline = std::chrono::steady_clock::now() + k_time_limit;
    while (::waitpid(pid, &stopped, WUNTRACED | WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(WIFSTOPPED(stopped)) << "not stopped";
    EXPECT_TRUE(run.terminal_given_back()) << "the terminal is as it was while stopped";
    EXPECT_TRUE(wait_colours_given_back(reader)) << reader.text();

    ::kill(pid, SIGCONT);
    bool raw_again = false;
    for (int i = 0; i < 1000 && !raw_again; ++i) {
      std::this_thread::sleep_for(5ms);
      raw_again = !run.terminal_given_back();
    }
    EXPECT_TRUE(raw_again) << "raw again once continued";
    EXPECT_EQ(::write(run.user.master(), "\x1b", 1), 1);
  };
  const TerminalDownload::Ended ended =
    run.interrupted(run.user.slave(), false, "(000020)", stop_and_continue, "aborted by user!", false);

  ASSERT_TRUE(ended.transferred_and_exited_with(1));
  EXPECT_NE(ended.screen.find("aborted by user!"), std::string::npos) << ended.screen;
  run.expect_given_back();
}

// The device hangs up in mid-transfer (kt9sim killed, an adapter pulled) and
// no key can come (standard input is not a terminal): nothing can come any
// more, the run ends with 125. The screen is a terminal, so it shows at once.
TEST(RealSerial, ADeviceThatHangsUpWithoutKeyboardEndsTheRun)
{
  TerminalDownload run(8, "rate=9600,stall=3");

  const TerminalDownload::Ended ended = run.interrupted(
    -1, true, "(000020)", [&run](pid_t, TerminalReader&) { run.device.kill_now(); }, "none can come", true);

  EXPECT_TRUE(ended.colours_given_back) << ended.screen;
  ASSERT_TRUE(ended.transferred_and_exited_with(125));
  EXPECT_NE(ended.screen.find(run.device.slave() + ": Input/output error; the port is closed"), std::string::npos)
    << ended.screen;
  EXPECT_NE(ended.screen.find("pc: the program waits for a byte or a key, but none can come"), std::string::npos)
    << ended.screen;
  EXPECT_TRUE(run.terminal_given_back());
}

// No terminal, no scripted keys, and a device that stops answering while
// its port stays open: nobody can press Escape, so the set silence ends the
// run instead of a wait for ever.
TEST(RealSerial, AnUnattendedRunOnASilentLineEndsAfterTheSilenceLimit)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(8).text);
  e2e::Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600,stall=3");
  auto environment = port_environment(device.slave());
  environment.emplace_back("TAVISRO_SILENCE", "1");

  const e2e::RunResult run =
    e2e::run_tool({ { TAVISRO_BINARY, "2", hex_path }, environment, dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 125) << run.out << run.err;
  EXPECT_NE(run.err.find("pc: no byte has come from any COM port for 1 s and no key can come"), std::string::npos)
    << run.err;
  EXPECT_NE(run.err.find("TAVISRO_SILENCE"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("download complete!"), std::string::npos);
}

// A terminal whose input sends a NUL (as `script` does when its own input
// ends): the PC's Ctrl-@, two bytes for DOS's raw input, never a read that
// waits for a second byte that cannot come.
TEST(RealSerial, ANulFromTheTerminalDoesNotStopTheRun)
{
  TerminalDownload run(24, "rate=9600");
  const TerminalDownload::Ended ended = run.interrupted(
    run.user.slave(), true, "(000010)",
    [&run](pid_t, TerminalReader&) {
      const char nul = '\0';
      ASSERT_EQ(::write(run.user.master(), &nul, 1), 1);
    },
    "download complete!", true);
  ASSERT_TRUE(ended.transferred_and_exited_with(0));
  run.expect_given_back();
}

// Standard output closed, and COM1 a host port: the port must not become
// descriptor 1, or the screen would be written into the serial line. kt9sim
// started the same way keeps its pseudo-terminal off standard output too.
TEST(RealSerial, WithStandardOutputClosedTheDownloadIsWhole)
{
  const testing_support::TempDir dir;
  const HexImage hex = hex_image(6);
  const std::string hex_path = dir.write("image.hex", hex.text);
  const std::string image_path = (dir.path() / "device.bin").string();
  const std::string link = (dir.path() / "kt9").string();
  const auto start_closed = [](const std::vector<std::string>& args, const std::string& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::close(null_fd);
      ::close(STDOUT_FILENO);
      if (!env.empty()) {
        ::putenv(const_cast<char*>(env.c_str()));
      }
      std::vector<char*> argv;
      for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  };
  const pid_t sim = start_closed({ KT9SIM_BINARY, "rate=9600", "image=" + image_path, "--link", link }, "");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::access(link.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const std::string env = "TAVISRO_COM1=" + link;
  const pid_t tool = start_closed({ TAVISRO_BINARY, "1", hex_path }, env);
  const int status = wait_for(tool, k_time_limit);
  ::kill(sim, SIGTERM);
  wait_for(sim, 10s);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(read_file(image_path) == hex.image) << "the device's memory is the HEX file's image";
}

} // namespace
