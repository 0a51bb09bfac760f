// Tavisro on a host serial port, in real time: its COM port is the slave of a
// pseudo-terminal whose master kt9sim holds. No timing is asserted; the time
// limits are generous for busy machines.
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
#include <random>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using e2e::read_file;

using namespace std::chrono_literals;

constexpr auto k_time_limit = 60s;

// A HEX file of `blocks` full blocks from 0000h, and the 64 KB image it stands for.
struct HexImage
{
  std::string text;
  std::string image = std::string(0x10000, '\xFF');
};

HexImage
hex_image(int blocks)
{
  HexImage hex;
  char line[64];
  for (int b = 0; b < blocks; ++b) {
    const int address = b * 16;
    unsigned sum = 16u + static_cast<unsigned>(address >> 8) + static_cast<unsigned>(address & 0xFF);
    int at = std::snprintf(line, sizeof line, ":10%04X00", address);
    for (int i = 0; i < 16; ++i) {
      const auto byte = static_cast<unsigned>((b * 7 + i * 13 + 1) & 0x7F);
      hex.image[static_cast<std::size_t>(address + i)] = static_cast<char>(byte);
      sum += byte;
      at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X", byte);
    }
    std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\r\n", (0x100u - (sum & 0xFFu)) & 0xFFu);
    hex.text += line;
  }
  hex.text += ":00000001FF\r\n";
  return hex;
}

// Starts a program in its own process group with the given standard streams
// (-1: /dev/null) and environment additions; returns its pid.
pid_t
spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int in_fd, int out_fd,
      int err_fd)
{
  std::vector<std::string> env_strings(extra_env);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const std::string& extra : extra_env) {
      replaced = replaced || text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
    }
    if (!replaced && text.rfind("TAVISRO_", 0) != 0) {
      env_strings.push_back(text);
    }
  }
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_strings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    ::setsid(); // a session of its own: a terminal on stdin becomes its controlling one
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(in_fd >= 0 ? in_fd : null_fd, STDIN_FILENO);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
    ::dup2(err_fd >= 0 ? err_fd : null_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for `pid` up to `limit`; kills it when it does not end. Returns the wait status.
int
wait_for(pid_t pid, std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "process " << pid << " did not end in time";
      return status;
    }
    std::this_thread::sleep_for(5ms);
  }
  return status;
}

// kt9sim on a fresh pseudo-terminal, writing its memory to `image` when stopped.
class Kt9Sim
{
public:
  Kt9Sim(const e2e::TempDir& dir, const std::string& options)
    : m_image((dir.path() / "device.bin").string())
  {
    int out[2];
    if (::pipe(out) != 0) {
      throw std::runtime_error("pipe failed");
    }
    m_pid = spawn({ KT9SIM_BINARY, options + (options.empty() ? "" : ",") + "image=" + m_image }, {}, -1, out[1], -1);
    ::close(out[1]);
    // The slave's path is its first line of output.
    pollfd p{ out[0], POLLIN, 0 };
    char c = 0;
    while (::poll(&p, 1, 10'000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
      m_slave += c;
    }
    m_out = out[0];
    if (m_slave.rfind("/dev/", 0) != 0) {
      stop();
      throw std::runtime_error("kt9sim did not tell its slave: '" + m_slave + "'");
    }
  }
  ~Kt9Sim() { stop(); }
  Kt9Sim(const Kt9Sim&) = delete;
  Kt9Sim& operator=(const Kt9Sim&) = delete;

  const std::string& slave() const { return m_slave; }

  // Ends it; the device's memory is then in the image file.
  std::string stop_and_read_image()
  {
    stop();
    return read_file(m_image);
  }

private:
  void stop()
  {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      wait_for(m_pid, 10s);
      m_pid = -1;
      ::close(m_out);
    }
  }

  std::string m_image;
  std::string m_slave;
  pid_t m_pid = -1;
  int m_out = -1;
};

// A terminal's settings as `stty -g` would show them.
struct TerminalSettings
{
  termios t{};
  friend bool operator==(const TerminalSettings& a, const TerminalSettings& b)
  {
    return a.t.c_iflag == b.t.c_iflag && a.t.c_oflag == b.t.c_oflag && a.t.c_cflag == b.t.c_cflag &&
           a.t.c_lflag == b.t.c_lflag && std::memcmp(a.t.c_cc, b.t.c_cc, sizeof a.t.c_cc) == 0 &&
           cfgetispeed(&a.t) == cfgetispeed(&b.t) && cfgetospeed(&a.t) == cfgetospeed(&b.t);
  }
};

TerminalSettings
settings_of(int fd)
{
  TerminalSettings s;
  EXPECT_EQ(::tcgetattr(fd, &s.t), 0) << std::strerror(errno);
  return s;
}

TerminalSettings
settings_of(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  const TerminalSettings s = settings_of(fd);
  ::close(fd);
  return s;
}

// The console writes DOS line ends; the checks read lines.
std::string
unix_lines(std::string text)
{
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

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
  Kt9Sim device(dir, "rate=9600");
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
  Kt9Sim device(dir, "rate=19200");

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
  Kt9Sim device(dir, "rate=9600,stall=2");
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

// The host stops the tool's process and lets it go on, over and over, from
// the start to the end (SIGSTOP for 30 to 100 ms, about every 200 ms): the
// PC did not run meanwhile, so no byte may be lost and the whole image
// arrives. The long version of this check is scripts/realtime stress.
class StoppedAndContinued : public ::testing::TestWithParam<unsigned>
{};

TEST_P(StoppedAndContinued, LosesNothing)
{
  const e2e::TempDir dir;
  const HexImage hex = hex_image(48);
  const std::string hex_path = dir.write("image.hex", hex.text);
  Kt9Sim device(dir, "rate=9600");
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

// Reads a terminal's master side on a thread of its own, so the program on
// the slave never blocks on a full terminal.
class TerminalReader
{
public:
  explicit TerminalReader(int master)
    : m_master(master)
    , m_thread([this] { run(); })
  {
  }
  ~TerminalReader()
  {
    m_stop = true;
    m_thread.join();
  }
  TerminalReader(const TerminalReader&) = delete;
  TerminalReader& operator=(const TerminalReader&) = delete;

  bool wait_for_text(const std::string& text, std::chrono::milliseconds limit)
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_text.find(text) != std::string::npos) {
          return true;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::string text()
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

private:
  void run()
  {
    char buffer[512];
    while (!m_stop) {
      pollfd p{ m_master, POLLIN, 0 };
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n > 0) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(buffer, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
  }

  int m_master;
  std::atomic<bool> m_stop{ false };
  std::mutex m_mutex;
  std::string m_text;
  std::thread m_thread;
};

// A signal in mid-transfer, with a terminal as the keyboard and the screen:
// the tool's break handler closes the channel and ends the run with status
// 1; the terminal and the port are as they were before.
class SignalInMidTransfer : public ::testing::TestWithParam<int>
{};

TEST_P(SignalInMidTransfer, LeavesTerminalAndPortAsTheyWere)
{
  const e2e::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex_image(96).text);
  Kt9Sim device(dir, "rate=9600");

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
