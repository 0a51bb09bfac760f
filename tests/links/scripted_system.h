// A SerialSystem for tests: the port is a real pseudo-terminal (termios,
// reads and writes are the kernel's), while what only a real adapter has is
// faked: DTR, RTS, CTS and DSR, an output queue that drains at a given pace,
// a sysfs latency timer. Its clock is virtual (sleeping moves it), and every
// call is counted and logged, so a test can say what the link asked of the
// system, in which order, and at what time.
#pragma once

#include "links/serial_system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <linux/serial.h>
#include <map>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <vector>

namespace links_test {

class ScriptedSystem final : public links::SerialSystem
{
public:
  // ---- what the fake device is like ----
  int lines_set_error = 0; // errno only setting them fails with
  int lines_error = 0;     // errno every modem line call fails with (ENOTTY: none; EIO: a port without hardware)
  int lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR; // as the kernel's open leaves them
  // Time one queued character takes to leave; 0: the queue never drains.
  std::chrono::nanoseconds char_time{ 1'041'667 }; // 9600 8N1
  int open_error = 0;                              // errno the open fails with, 0: it opens
  int flock_error = 0;                             // errno the lock fails with
  // sysfs: the kernel name behind the device ("" for none) and attribute files.
  std::string kernel_name = "ttyUSB0";
  std::map<std::string, std::string> attributes;
  int attribute_write_error = 0; // errno a write to an attribute fails with
  // The driver's serial_struct (TIOCGSERIAL); nullopt: a driver without one.
  std::optional<serial_struct> serial;
  // The last bytes of the queue sit in the chip: TIOCOUTQ does not count
  // them, the kernel's drain (drain_output) waits for them.
  long hardware_chars = 0;
  bool hardware_stuck = false; // those never leave (a chip held by flow control)

  // ---- what happened ----
  struct Entry
  {
    std::string call; // "open", "TIOCMGET", "TIOCMBIC", "tcsetattr", ...
    long value;       // the bits, the queue length or the byte count involved; 0 otherwise
    std::chrono::nanoseconds at;
  };
  std::vector<Entry> log;

  int count(const std::string& call) const
  {
    int n = 0;
    for (const Entry& e : log) {
      n += e.call == call ? 1 : 0;
    }
    return n;
  }
  // Calls of `call` from the `from`-th log entry on.
  int count_from(std::size_t from, const std::string& call) const
  {
    int n = 0;
    for (std::size_t i = from; i < log.size(); ++i) {
      n += log[i].call == call ? 1 : 0;
    }
    return n;
  }
  std::chrono::nanoseconds elapsed() const { return m_now - m_start; }
  long queued() const { return m_queued; }

  // ---- SerialSystem ----
  int open(const char* path, int flags) override
  {
    if (open_error != 0) {
      return fail(open_error);
    }
    const int fd = m_real.open(path, flags);
    if (fd >= 0) {
      note("open"); // descriptors opened, to be matched by closes
    }
    return fd;
  }
  int close(int fd) override
  {
    note("close");
    return m_real.close(fd);
  }
  int ioctl(int fd, unsigned long request, void* argument) override
  {
    auto* bits = static_cast<int*>(argument);
    switch (request) {
      case TIOCMGET:
        note("TIOCMGET");
        if (lines_error != 0) {
          return fail(lines_error);
        }
        *bits = lines;
        return 0;
      case TIOCMBIS:
      case TIOCMBIC:
        note(request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC", *bits);
        if (lines_error != 0 || lines_set_error != 0) {
          return fail(lines_error != 0 ? lines_error : lines_set_error);
        }
        lines = request == TIOCMBIS ? (lines | *bits) : (lines & ~*bits);
        return 0;
      case TIOCOUTQ:
        drain_to_now();
        note("TIOCOUTQ", std::max(m_queued - hardware_chars, 0L));
        *bits = static_cast<int>(std::max(m_queued - hardware_chars, 0L));
        return 0;
      case TIOCGSERIAL:
      case TIOCSSERIAL:
        if (!serial) {
          note("ioctl");
          return fail(ENOTTY);
        }
        if (request == TIOCGSERIAL) {
          note("TIOCGSERIAL", serial->flags);
          *static_cast<serial_struct*>(argument) = *serial;
        } else {
          note("TIOCSSERIAL", static_cast<serial_struct*>(argument)->flags);
          *serial = *static_cast<serial_struct*>(argument);
        }
        return 0;
      case TIOCEXCL:
        note("TIOCEXCL");
        break;
      case TIOCNXCL:
        note("TIOCNXCL");
        break;
      default:
        note("ioctl");
        break;
    }
    return m_real.ioctl(fd, request, argument);
  }
  int tcgetattr(int fd, termios& settings) override { return m_real.tcgetattr(fd, settings); }
  int tcsetattr(int fd, int when, const termios& settings) override
  {
    note("tcsetattr");
    return m_real.tcsetattr(fd, when, settings);
  }
  int tcflush(int fd, int queue) override { return m_real.tcflush(fd, queue); }
  int flock(int fd, int operation) override
  {
    note("flock");
    if (flock_error != 0) {
      return fail(flock_error);
    }
    return m_real.flock(fd, operation);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override
  {
    note("read");
    return m_real.read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override
  {
    const ssize_t written = m_real.write(fd, bytes, size);
    if (written > 0) {
      drain_to_now();
      m_queued += written;
    }
    note("write", written);
    return written;
  }
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override { return m_real.poll(fds, count, timeout_ms); }
  int fstat(int fd, struct stat& status) override
  {
    const int result = m_real.fstat(fd, status);
    status.st_rdev = makedev(188, 0); // where a first USB serial adapter would be
    return result;
  }
  // As the kernel's drain: until the queue, the chip's part included, is
  // out; never when it does not drain.
  int drain_output(int /*fd*/, Clock::time_point deadline) override
  {
    drain_to_now();
    note("tcdrain", m_queued);
    const Clock::time_point emptied =
      char_time.count() > 0 && !hardware_stuck ? m_drained_at + m_queued * char_time : Clock::time_point::max();
    if (emptied > deadline) {
      m_now = std::max(m_now, deadline);
      return fail(ETIMEDOUT);
    }
    m_now = std::max(m_now, emptied);
    drain_to_now();
    return 0;
  }
  int read_text(const std::string& path, std::string& text) override
  {
    note("read_text");
    const auto found = attributes.find(path);
    if (found == attributes.end()) {
      return fail(ENOENT);
    }
    text = found->second;
    return 0;
  }
  int write_text(const std::string& path, std::string_view text) override
  {
    note("write_text");
    const auto found = attributes.find(path);
    if (found == attributes.end()) {
      return fail(ENOENT);
    }
    if (attribute_write_error != 0) {
      return fail(attribute_write_error);
    }
    found->second = text;
    return 0;
  }
  int real_path(const std::string& path, std::string& resolved) override
  {
    if (path != "/sys/dev/char/188:0" || kernel_name.empty()) {
      return fail(ENOENT);
    }
    resolved = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/" + kernel_name + "/tty/" + kernel_name;
    return 0;
  }
  Clock::time_point now() override { return m_now; }
  void sleep_until(Clock::time_point when) override { m_now = std::max(m_now, when); }

private:
  void note(const char* call, long value = 0) { log.push_back({ call, value, elapsed() }); }
  static int fail(int error)
  {
    errno = error;
    return -1;
  }
  // The queue's head has been leaving since m_drained_at, one character per char_time.
  void drain_to_now()
  {
    if (m_queued > 0 && char_time.count() > 0) {
      const long sent = std::min<long>(m_queued, static_cast<long>((m_now - m_drained_at) / char_time));
      m_queued -= sent;
      m_drained_at += sent * char_time;
    }
    if (m_queued == 0) {
      m_drained_at = m_now;
    }
  }

  links::SerialSystem& m_real = links::os_serial_system();
  const Clock::time_point m_start = Clock::time_point{} + std::chrono::hours{ 1 };
  Clock::time_point m_now = m_start;
  Clock::time_point m_drained_at = m_start;
  long m_queued = 0;
};

} // namespace links_test
