// kt9sim as its own process, for the tests that drive it from outside:
// started with its arguments, its first line read from its standard output
// (the slave path on a pseudo-terminal, the address as a TCP server), ended
// with a signal (it writes its image and log on the way out). KT9SIM_PATH
// names the program.
#pragma once

#include "host/system_call.h"
#include "kt9/frame_checker.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kt9_test {

// Reads `fd` until `wanted` has been seen, `limit` has passed or the other
// end is gone; returns all read.
inline std::string
read_until(int fd, std::string_view wanted, std::chrono::milliseconds limit)
{
  using namespace std::chrono;
  std::string text;
  const auto deadline = steady_clock::now() + limit;
  while (wanted.empty() || text.find(wanted) == std::string::npos) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd p{ fd, POLLIN, 0 };
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[256];
    const host::SysResult got = host::sys([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got.value > 0) {
      text.append(buffer, static_cast<std::size_t>(got.value));
    } else if (got.value == 0 || got.error != EAGAIN) {
      break;
    }
  }
  return text;
}

// A running kt9sim; stopped with SIGTERM and reaped on destruction.
class Kt9SimProcess
{
public:
  explicit Kt9SimProcess(std::vector<std::string> args)
  {
    int out[2];
    if (::pipe(out) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), KT9SIM_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, KT9SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_stdout = out[0];
  }
  ~Kt9SimProcess()
  {
    stop();
    if (m_stdout >= 0) {
      ::close(m_stdout);
    }
  }
  Kt9SimProcess(const Kt9SimProcess&) = delete;
  Kt9SimProcess& operator=(const Kt9SimProcess&) = delete;

  // The next line kt9sim prints, or "" when it printed none within `limit`.
  std::string next_line(std::chrono::milliseconds limit)
  {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{ m_stdout, POLLIN, 0 };
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char ch = 0;
      if (::read(m_stdout, &ch, 1) != 1) {
        break;
      }
      if (ch == '\n') {
        return line;
      }
      line.push_back(ch);
    }
    return "";
  }

  // The slave path kt9sim prints first, or "" when it printed none in time.
  std::string slave_path() { return next_line(std::chrono::seconds(5)); }

  // Sends `signal` and returns the exit status (-1 when it did not exit normally).
  int stop(int signal = SIGTERM)
  {
    if (m_pid <= 0) {
      return m_status;
    }
    ::kill(m_pid, signal);
    int status = 0;
    host::sys([&] { return ::waitpid(m_pid, &status, 0); });
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
  }

  bool running() const { return m_pid > 0; }

private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  int m_status = -1;
};

// kt9sim as a TCP server on a free loopback port (as DOSBox's null modem
// meets it), its address read from its first line.
class Kt9SimServer
{
public:
  explicit Kt9SimServer(std::vector<std::string> options, const std::string& address = "127.0.0.1:0")
    : m_process(with_tcp(std::move(options), address))
    , m_address(m_process.next_line(std::chrono::seconds(10)))
  {
  }

  // "127.0.0.1:PORT", or "" when kt9sim did not start.
  const std::string& address() const { return m_address; }
  std::string port() const { return m_address.substr(m_address.rfind(':') + 1); }

  // Ends kt9sim and waits for it: its exit status, -1 when it did not exit by itself.
  int stop() { return m_process.stop(); }

private:
  static std::vector<std::string> with_tcp(std::vector<std::string> options, const std::string& address)
  {
    options.insert(options.begin(), { "--tcp", address });
    return options;
  }

  Kt9SimProcess m_process;
  std::string m_address;
};

// A frame for `address` whose data bytes count up from `first`.
inline std::string
frame_at(std::uint16_t address, std::uint8_t first)
{
  std::array<std::uint8_t, 16> data{};
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(first + i);
  }
  const auto bytes = kt9::frame_bytes(kt9::make_frame(address, data));
  return std::string(bytes.begin(), bytes.end());
}

// The loader's answers on `line` (anything with write_all and read_until):
// '?' to a good frame for `good`, 'E' to a frame for `bad` with one bit
// flipped, and "done" after the end marker. The frames' data bytes count up
// from `first`.
template <typename Line>
void
expect_frames_answered(Line& line, std::uint16_t good, std::uint16_t bad, std::uint8_t first)
{
  using namespace std::chrono_literals;
  line.write_all(frame_at(good, first));
  EXPECT_EQ(line.read_until("?", 2s), "?");
  std::string flipped = frame_at(bad, first);
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  line.write_all(flipped);
  EXPECT_EQ(line.read_until("E", 2s), "E");
  line.write_all("...");
  EXPECT_NE(line.read_until("done\r\n", 2s).find("done"), std::string::npos);
}

// The image kt9sim wrote (empty when there is none).
inline std::string
file_bytes(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace kt9_test
