// kt9sim as a TCP server on a free loopback port (as DOSBox's null modem
// meets it): started with its options, its address read from its first
// line, ended with SIGTERM (it writes its image and log on the way out).
// KT9SIM_PATH names the program.
#pragma once

#include "host/system_call.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kt9_test {

class Kt9SimServer
{
public:
  explicit Kt9SimServer(std::vector<std::string> options, const std::string& address = "127.0.0.1:0")
  {
    int out[2];
    if (::pipe(out) != 0) {
      return;
    }
    options.insert(options.begin(), { KT9SIM_PATH, "--tcp", address });
    std::vector<char*> argv;
    for (std::string& option : options) {
      argv.push_back(option.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&m_pid, KT9SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_address = first_line(out[0]);
    ::close(out[0]);
  }
  ~Kt9SimServer() { stop(); }
  Kt9SimServer(const Kt9SimServer&) = delete;
  Kt9SimServer& operator=(const Kt9SimServer&) = delete;

  // "127.0.0.1:PORT", or "" when kt9sim did not start.
  const std::string& address() const { return m_address; }
  std::string port() const { return m_address.substr(m_address.rfind(':') + 1); }

  // Ends kt9sim and waits for it: its exit status, -1 when it did not exit by itself.
  int stop()
  {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      host::sys([&] { return ::waitpid(m_pid, &status, 0); });
      m_pid = -1;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m_status;
  }

private:
  static std::string first_line(int fd)
  {
    using namespace std::chrono;
    std::string line;
    const auto deadline = steady_clock::now() + seconds(10);
    while (steady_clock::now() < deadline) {
      pollfd p{ fd, POLLIN, 0 };
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char c = 0;
      if (::read(fd, &c, 1) != 1) {
        break;
      }
      if (c == '\n') {
        return line;
      }
      line += c;
    }
    return "";
  }

  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_address;
};

} // namespace kt9_test
