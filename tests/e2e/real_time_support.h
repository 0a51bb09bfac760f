// What the real-time end-to-end tests share: programs started
// and ended by the test, kt9sim on a pseudo-terminal, a terminal's settings
// and a reader for its screen.
#pragma once

#include "tests/e2e/hex_file.h"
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
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

// Starts a program in its own process group with the given standard streams
// (-1: /dev/null) and environment additions; returns its pid.
inline pid_t
spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int in_fd, int out_fd,
      int err_fd, bool own_session = true)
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
    if (own_session) {
      ::setsid(); // a session of its own: a terminal on stdin becomes its controlling one
    } else {
      ::setpgid(0, 0); // a job of this session: a stop signal stops it
    }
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
inline int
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

// kt9sim (at `binary`) on a fresh pseudo-terminal, writing its memory to a file
// in `dir` when stopped.
class Kt9Sim
{
public:
  Kt9Sim(const std::string& binary, const testing_support::TempDir& dir, const std::string& options)
    : m_image((dir.path() / "device.bin").string())
  {
    int out[2];
    if (::pipe(out) != 0) {
      throw std::runtime_error("pipe failed");
    }
    m_pid = spawn({ binary, options + (options.empty() ? "" : ",") + "image=" + m_image }, {}, -1, out[1], -1);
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

  // Ends it with `signal`: SIGTERM lets it write its memory, SIGKILL is a
  // device that is simply gone.
  void stop(int signal = SIGTERM)
  {
    if (m_pid > 0) {
      ::kill(m_pid, signal);
      wait_for(m_pid, 10s);
      m_pid = -1;
      ::close(m_out);
    }
  }

  // Ends it at once, as a device that is unplugged: nothing written, the
  // pseudo-terminal gone.
  void kill_now() { stop(SIGKILL); }

  // Ends it; the device's memory is then in the image file.
  std::string stop_and_read_image()
  {
    stop();
    return testing_support::read_file(m_image);
  }

private:
  std::string m_image;
  std::string m_slave;
  pid_t m_pid = -1;
  int m_out = -1;
};

// A pseudo-terminal pair, both sides held open by the test: a user's
// terminal, or a device side that never hangs up. `flags` (O_NONBLOCK) go
// to both opens.
class Pty
{
public:
  explicit Pty(int flags = 0)
    : m_master(::posix_openpt(O_RDWR | O_NOCTTY | flags))
  {
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
      throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    }
    m_slave_path = ::ptsname(m_master);
    m_slave = ::open(m_slave_path.c_str(), O_RDWR | O_NOCTTY | flags);
    if (m_slave < 0) {
      throw std::runtime_error(m_slave_path + ": " + std::strerror(errno));
    }
  }
  ~Pty()
  {
    ::close(m_slave);
    ::close(m_master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return m_master; }
  int slave() const { return m_slave; }
  const std::string& slave_path() const { return m_slave_path; }

private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_slave_path;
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

inline TerminalSettings
settings_of(int fd)
{
  TerminalSettings s;
  EXPECT_EQ(::tcgetattr(fd, &s.t), 0) << std::strerror(errno);
  return s;
}

inline TerminalSettings
settings_of(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  const TerminalSettings s = settings_of(fd);
  ::close(fd);
  return s;
}

// The console writes DOS line ends; the checks read lines.
inline std::string
unix_lines(std::string text)
{
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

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

} // namespace e2e
