// Tavisro on a host serial port, in real time: its COM port is the slave of a
// pseudo-terminal whose master kt9sim holds. No timing is asserted; the time
// limits are generous for busy machines.
#include "real_time_support.h"
#include "run_tool.h"
#include "temp_dir.h"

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
using e2e::read_file;
using e2e::settings_of;
using e2e::spawn;
using e2e::TerminalReader;
using e2e::TerminalSettings;
using e2e::unix_lines;
using e2e::wait_for;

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
  const e2e::TempDir dir;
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
  const e2e::TempDir dir;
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

TEST(RealSerial, EscapeDuringAStallAborts)
{
  const e2e::TempDir dir;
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
  const e2e::TempDir dir;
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

// A pseudo-terminal of the test's own, with nothing answering on its master.
class BarePty
{
public:
  BarePty()
  {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
      throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    }
    m_slave = ::ptsname(m_master);
  }
  ~BarePty() { ::close(m_master); }
  BarePty(const BarePty&) = delete;
  BarePty& operator=(const BarePty&) = delete;

  int master() const { return m_master; }
  const std::string& slave() const { return m_slave; }

private:
  int m_master = -1;
  std::string m_slave;
};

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
  const e2e::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(1).text);
  BarePty pty;
  const int held = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0) << std::strerror(errno);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);

  const e2e::RunResult run = e2e::run_tool(
    { { TAVISRO_BINARY, "2", hex_path }, port_environment(pty.slave()), dir.path().string(), k_time_limit });
  ::close(held);

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 99) << run.out << run.err;
  EXPECT_NE(run.out.find("COM2 not found!"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("tavisro: TAVISRO_COM2: " + pty.slave() + ": " + std::strerror(EBUSY) +
                         " (in use by another program); COM2 is absent\n"),
            std::string::npos)
    << run.err;
  EXPECT_NE(run.err.find("\ntavisro: hint: another program holds " + pty.slave()), std::string::npos) << run.err;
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
  const e2e::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(1).text);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(hex_path.c_str(), 0644), 0);
  BarePty pty;
  ASSERT_EQ(::chmod(pty.slave().c_str(), 0600), 0);

  const e2e::RunResult run =
    e2e::run_tool({ { setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", TAVISRO_BINARY, "2", hex_path },
                    port_environment(pty.slave()),
                    dir.path().string(),
                    k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  if (run.err.rfind("setpriv", 0) == 0) {
    GTEST_SKIP() << "setpriv cannot run the tool here: " << run.err;
  }
  EXPECT_EQ(run.exit_status, 99) << run.out << run.err;
  EXPECT_NE(run.err.find("tavisro: TAVISRO_COM2: " + pty.slave() + ": " + std::strerror(EACCES) + "; COM2 is absent\n"),
            std::string::npos)
    << run.err;
  EXPECT_NE(run.err.find("\ntavisro: hint: you may not use " + pty.slave() + ": add yourself to the group"),
            std::string::npos)
    << run.err;
}

// A signal in mid-transfer, with a terminal as the keyboard and the screen:
// the tool's break handler closes the channel and ends the run with status
// 1; the terminal and the port are as they were before.
class SignalInMidTransfer : public ::testing::TestWithParam<int>
{};

TEST_P(SignalInMidTransfer, LeavesTerminalAndPortAsTheyWere)
{
  const e2e::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(96).text);
  e2e::Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600");

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal_path = ::ptsname(master);
  const int terminal = ::open(terminal_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  const TerminalSettings terminal_before = settings_of(terminal);
  const TerminalSettings port_before = settings_of(device.slave());

  int status = 0;
  std::string screen;
  {
    TerminalReader reader(master);
    const pid_t pid =
      spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + device.slave() }, terminal, terminal, terminal);
    const bool transferring = reader.wait_for_text("(000", k_time_limit);
    ::kill(pid, GetParam());
    status = wait_for(pid, k_time_limit);
    reader.wait_for_text("aborted by user!", 2s);
    screen = reader.text();
    EXPECT_TRUE(transferring) << screen;
  }

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << screen;
  EXPECT_EQ(WEXITSTATUS(status), 1) << screen;
  EXPECT_NE(screen.find("aborted by user!"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("fertig!"), std::string::npos) << screen;
  EXPECT_TRUE(settings_of(terminal) == terminal_before) << "the terminal is given back";
  EXPECT_TRUE(settings_of(device.slave()) == port_before) << "the port's settings are given back";
  ::close(terminal);
  ::close(master);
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
  const e2e::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(1).text);
  BarePty pty;
  const int slave = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0) << std::strerror(errno);
  const int out = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open((dir.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);

  int status = 0;
  bool hung_up = false;
  {
    TerminalReader reader(pty.master());
    const pid_t pid = spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + pty.slave() }, -1, out, err);
    if (reader.wait_for_text("\r", k_time_limit)) { // the first wake-up
      hung_up = ::ioctl(slave, TIOCVHANGUP) == 0;
    }
    if (!hung_up) {
      ::kill(pid, SIGKILL);
    }
    status = wait_for(pid, k_time_limit);
  }
  ::close(out);
  ::close(err);
  ::close(slave);
  if (!hung_up) {
    GTEST_SKIP() << "this test may not hang the terminal up (TIOCVHANGUP needs CAP_SYS_ADMIN)";
  }

  const std::string run_out = unix_lines(read_file(dir.path() / "out"));
  const std::string run_err = read_file(dir.path() / "err");
  ASSERT_TRUE(WIFEXITED(status)) << run_err;
  EXPECT_EQ(WEXITSTATUS(status), 2) << run_out << run_err;
  EXPECT_NE(run_out.find("Try communication at 1200 Baud\n"), std::string::npos) << "every rate tried\n" << run_out;
  EXPECT_NE(run_out.find("KT9 not responding!\n"), std::string::npos) << run_out;
  EXPECT_EQ(count_of(run_err, pty.slave() + ": Input/output error; the port is closed\n"), 1) << run_err;
  EXPECT_EQ(count_of(run_err, "hint: " + pty.slave() + " hung up"), 1) << run_err;
}

} // namespace
