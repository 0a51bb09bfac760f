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

} // namespace
