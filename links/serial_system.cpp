#include "links/serial_system.h"

#include "host/monotonic_clock.h"
#include "host/system_call.h"

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace links {

namespace {

constexpr std::size_t k_attribute_limit = 4'096;

class OsSerialSystem final : public SerialSystem
{
public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
  int tcgetattr(int fd, termios& settings) override { return ::tcgetattr(fd, &settings); }
  int tcsetattr(int fd, int when, const termios& settings) override { return ::tcsetattr(fd, when, &settings); }
  int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  ssize_t write(int fd, const void* bytes, std::size_t size) override { return ::write(fd, bytes, size); }
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override { return ::poll(fds, count, timeout_ms); }
  int fstat(int fd, struct stat& status) override { return ::fstat(fd, &status); }

  // tcdrain has no timeout and a driver may never return from it (a chip
  // held by flow control, a stuck adapter). So it runs on a helper thread,
  // with every signal blocked there, on a descriptor of its own (a copy: the
  // port may be closed and its number reused while it waits), and is waited
  // for until the deadline. Given up, it ends on its own when the device
  // drains, or with the process; the copy holds the open file (and with it
  // the port's lock) until then.
  int drain_output(int fd, Clock::time_point deadline) override
  {
    struct Drain
    {
      std::mutex mutex;
      std::condition_variable finished;
      bool done = false;
      int error = 0;
    };
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      return -1;
    }
    auto drain = std::make_shared<Drain>();
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread([drain, copy] {
        const int error = host::sys([&] { return ::tcdrain(copy); }).error;
        ::close(copy);
        const std::lock_guard<std::mutex> lock(drain->mutex);
        drain->error = error;
        drain->done = true;
        drain->finished.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      ::close(copy);
      return fail(EAGAIN); // no thread to be had: not waited for
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::unique_lock<std::mutex> lock(drain->mutex);
    if (!drain->finished.wait_until(lock, deadline, [&] { return drain->done; })) {
      return fail(ETIMEDOUT);
    }
    return drain->error == 0 ? 0 : fail(drain->error);
  }

  int read_text(const std::string& path, std::string& text) override
  {
    const host::SysResult opened = host::sys([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (opened.error != 0) {
      return fail(opened.error);
    }
    const int fd = static_cast<int>(opened.value);
    std::array<char, k_attribute_limit> buffer{};
    const host::SysResult got = host::sys([&] { return ::read(fd, buffer.data(), buffer.size()); });
    ::close(fd);
    if (got.error != 0) {
      return fail(got.error);
    }
    text.assign(buffer.data(), static_cast<std::size_t>(got.value));
    return 0;
  }

  int write_text(const std::string& path, std::string_view text) override
  {
    const host::SysResult opened = host::sys([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
    if (opened.error != 0) {
      return fail(opened.error);
    }
    const int fd = static_cast<int>(opened.value);
    const host::SysResult put = host::sys([&] { return ::write(fd, text.data(), text.size()); });
    ::close(fd);
    if (put.error != 0) {
      return fail(put.error);
    }
    return static_cast<std::size_t>(put.value) == text.size() ? 0 : fail(EIO);
  }

  int real_path(const std::string& path, std::string& resolved) override
  {
    std::array<char, PATH_MAX> buffer{};
    if (::realpath(path.c_str(), buffer.data()) == nullptr) {
      return -1;
    }
    resolved = buffer.data();
    return 0;
  }

  Clock::time_point now() override { return host::monotonic_now(); }
  void sleep_until(Clock::time_point when) override { std::this_thread::sleep_until(when); }

private:
  static int fail(int error)
  {
    errno = error;
    return -1;
  }
};

} // namespace

SerialSystem&
os_serial_system()
{
  static OsSerialSystem system;
  return system;
}

} // namespace links
