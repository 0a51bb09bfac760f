// A pseudo-terminal pair for link tests: the link opens the slave path, the
// test holds the master, and may open an observer on the slave beforehand
// (the link's exclusive hold keeps later opens out).
#pragma once

#include "host/system_call.h"
#include "host/unique_fd.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace links_test {

class PtyPair
{
public:
  PtyPair()
  {
    m_master = host::UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!m_master.valid() || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    std::array<char, 128> name{};
    if (::ptsname_r(m_master.get(), name.data(), name.size()) == 0) {
      m_slave_path = name.data();
    }
  }

  int master() const { return m_master.get(); }
  const std::string& slave_path() const { return m_slave_path; }
  void close_master() { m_master.reset(); }

  // A second descriptor on the slave, to look at its settings and wait for
  // its input without taking any.
  host::UniqueFd open_observer() const
  {
    return host::UniqueFd(::open(m_slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  }

  void write_master(const std::string& bytes) const
  {
    ASSERT_EQ(::write(m_master.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads from the master until `count` bytes came or a second passed without any.
  std::string read_master(std::size_t count) const
  {
    std::string got;
    while (got.size() < count && wait_readable(m_master.get())) {
      std::array<char, 4096> chunk{};
      const ssize_t n = ::read(m_master.get(), chunk.data(), chunk.size());
      if (n <= 0) {
        break;
      }
      got.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  // Whether `fd` has input this moment.
  static bool readable_now(int fd)
  {
    pollfd waiting{ fd, POLLIN, 0 };
    return ::poll(&waiting, 1, 0) > 0;
  }

  // Waits for input on `fd` (data, or a hang-up), up to a second.
  static bool wait_readable(int fd)
  {
    pollfd waiting{ fd, POLLIN, 0 };
    return host::sys([&] { return ::poll(&waiting, 1, 1'000); }).value > 0;
  }

private:
  host::UniqueFd m_master;
  std::string m_slave_path;
};

} // namespace links_test
