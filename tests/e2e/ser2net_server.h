// A network serial server for the tests: ser2net serving one device path
// with COM-PORT-OPTION (RFC 2217) on a free loopback port, for as long as
// the object lives.
#pragma once

#include "real_time_support.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace e2e {

// A loopback port nobody listens on at this moment.
inline std::uint16_t
free_loopback_port()
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// True when something listens on 127.0.0.1:`port` (read from the kernel's
// table, so the server is not disturbed by a probe connection).
inline bool
listening_on(std::uint16_t port)
{
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", unsigned{ port });
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(wanted) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class Ser2net
{
public:
  // Serves `device` (its initial setting 9600 8N1) as the measured
  // configuration does: Telnet with RFC 2217, no Nagle delay, no character
  // delay, and a new client taking the port from the one before.
  Ser2net(const std::string& binary, const testing_support::TempDir& dir, const std::string& device)
    : m_port(free_loopback_port())
  {
    const std::string config =
      dir.write("ser2net-" + std::to_string(m_port) + ".yaml", "connection: &tavisro\n"
                                                               "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," +
                                                                 std::to_string(m_port) +
                                                                 "\n"
                                                                 "  options:\n"
                                                                 "    kickolduser: true\n"
                                                                 "    chardelay: false\n"
                                                                 "  connector: serialdev," +
                                                                 device + ",9600n81,local\n");
    const std::string pid_file = (dir.path() / ("ser2net-" + std::to_string(m_port) + ".pid")).string();
    m_pid = spawn({ binary, "-d", "-c", config, "-P", pid_file }, {}, -1, -1, -1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!listening_on(m_port)) {
      if (std::chrono::steady_clock::now() > deadline) {
        stop(SIGKILL);
        throw std::runtime_error("ser2net does not listen on port " + std::to_string(m_port));
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Ser2net() { stop(); }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  std::uint16_t port() const { return m_port; }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }

  // Ends the server with `signal` and waits for it.
  void stop(int signal = SIGTERM)
  {
    if (m_pid > 0) {
      ::kill(m_pid, signal);
      wait_for(m_pid, 10s);
      m_pid = -1;
    }
  }

private:
  std::uint16_t m_port;
  pid_t m_pid = -1;
};

} // namespace e2e
