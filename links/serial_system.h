// The system calls a host serial port makes, behind one interface: the
// host's forwards each to the OS; a test's can count them, fake what a real
// adapter would answer (modem lines, the output queue, sysfs) and keep a
// clock of its own.
#pragma once

#include "host/monotonic_clock.h"

#include <chrono>
#include <cstddef>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

// Declared only: <termios.h> cannot share a file with the kernel's termios2
// (custom_rate.cpp).
struct termios;

namespace links {

// Each call returns as its system call does: a negative value with errno set
// on failure. Callers retry EINTR through host::sys().
class SerialSystem
{
public:
  using Clock = host::MonotonicClock;

  virtual ~SerialSystem() = default;

  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  // `argument` is the ioctl's pointer argument; nullptr for requests without one.
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int tcgetattr(int fd, termios& settings) = 0;
  virtual int tcsetattr(int fd, int when, const termios& settings) = 0;
  virtual int tcflush(int fd, int queue) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
  virtual int fstat(int fd, struct stat& status) = 0;
  // Waits as the kernel's own drain (tcdrain) does, until what was written has
  // left the device, its driver's hardware included (a UART's FIFO, a USB
  // adapter's buffer, which the driver is asked about), but no later than
  // `deadline`: -1 with errno ETIMEDOUT then. A device that never drains
  // cannot hold the run.
  virtual int drain_output(int fd, Clock::time_point deadline) = 0;

  // sysfs. The text of a small attribute file (its first 4 KB), into `text`.
  virtual int read_text(const std::string& path, std::string& text) = 0;
  // Writes `text` to an attribute file in one write.
  virtual int write_text(const std::string& path, std::string_view text) = 0;
  // `path` with every symbolic link resolved, into `resolved`.
  virtual int real_path(const std::string& path, std::string& resolved) = 0;

  // The monotonic clock every deadline of the port is on, and a wait on it.
  virtual Clock::time_point now() = 0;
  virtual void sleep_until(Clock::time_point when) = 0;
};

// The host's own calls.
SerialSystem& os_serial_system();

// Owns a descriptor opened through a SerialSystem and closes it there, once.
class SystemFd
{
public:
  SystemFd(SerialSystem& system, int fd)
    : m_system(&system)
    , m_fd(fd)
  {
  }
  ~SystemFd() { reset(); }
  SystemFd(const SystemFd&) = delete;
  SystemFd& operator=(const SystemFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(m_fd, -1); }
  // Closes it (a failing close is not retried: on Linux the descriptor is
  // gone either way).
  void reset()
  {
    if (m_fd >= 0) {
      m_system->close(m_fd);
      m_fd = -1;
    }
  }

private:
  SerialSystem* m_system;
  int m_fd;
};

} // namespace links
