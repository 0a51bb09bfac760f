#include "links/host_serial_port.h"

#include "links/system_call.h"
#include "links/termios_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace links {

namespace {

using Clock = std::chrono::steady_clock;

// How long close() lets queued output leave before it restores the old rate,
// which would garble what is still on its way.
constexpr auto k_close_drain_limit = std::chrono::seconds{ 1 };
// Characters a device may still hold after the driver's queue is empty: a
// 16550's FIFO, or a USB adapter's buffer.
constexpr std::uint32_t k_hardware_buffer_chars = 64;
constexpr std::uint32_t k_max_bits_per_char = 12;
constexpr auto k_drain_poll_period = std::chrono::milliseconds{ 1 };
// serial_struct keeps its flags in an int.
constexpr int k_low_latency_flag = static_cast<int>(ASYNC_LOW_LATENCY);

std::string
error_text(std::string_view path, int error)
{
  std::string text(path);
  text += ": ";
  text += std::strerror(error);
  return text;
}

// Milliseconds left until `deadline`, rounded up so a wait never ends early.
int
milliseconds_until(Deadline deadline)
{
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 60'000));
}

int
get_attributes(int fd, termios& t)
{
  return sys([&] { return ::tcgetattr(fd, &t); }).error;
}

int
set_attributes(int fd, const termios& t)
{
  return sys([&] { return ::tcsetattr(fd, TCSANOW, &t); }).error;
}

// The C library reports EINVAL when the driver took the settings but changed
// word length or parity (a pseudo-terminal keeps neither). The setting is in
// place, adapted; current_format shows how, so it is not a failure here.
bool
applied_but_adapted(int fd, const termios& wanted, int error)
{
  termios held{};
  if (error != EINVAL || get_attributes(fd, held) != 0) {
    return false;
  }
  constexpr tcflag_t adaptable = CSIZE | PARENB | PARODD | CMSPAR;
  return held.c_iflag == wanted.c_iflag && held.c_oflag == wanted.c_oflag && held.c_lflag == wanted.c_lflag &&
         (held.c_cflag & ~adaptable) == (wanted.c_cflag & ~adaptable);
}

} // namespace

HostSerialPort::HostSerialPort(std::string path, UniqueFd fd)
  : m_path(std::move(path))
  , m_fd(std::move(fd))
{
}

HostSerialPort::~HostSerialPort()
{
  close();
}

std::unique_ptr<HostSerialPort>
HostSerialPort::open(std::string_view path, std::string& error)
{
  const std::string name(path);
  const SysResult opened = sys([&] { return ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (opened.error != 0) {
    error = error_text(path, opened.error);
    return nullptr;
  }
  UniqueFd fd(static_cast<int>(opened.value));

  KernelLineSettings saved;
  if (const int failed = save_line_settings(fd.get(), saved); failed != 0) {
    error = error_text(path, failed);
    return nullptr;
  }
  // A privileged process passes TIOCEXCL; it must still not share a port
  // that another program holds for itself.
  int held_exclusively = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &held_exclusively) == 0 && held_exclusively != 0) {
    error = error_text(path, EBUSY);
    return nullptr;
  }
  if (const int failed = sys([&] { return ::ioctl(fd.get(), TIOCEXCL); }).error; failed != 0) {
    error = error_text(path, failed);
    return nullptr;
  }

  // From here on the port object gives everything back, on every way out.
  std::unique_ptr<HostSerialPort> port(new HostSerialPort(name, std::move(fd)));
  port->m_saved = saved;
  const int handle = port->m_fd.get();

  serial_struct serial{};
  if (::ioctl(handle, TIOCGSERIAL, &serial) == 0 && (serial.flags & k_low_latency_flag) == 0) {
    serial.flags |= k_low_latency_flag;
    // Unsupported or refused: the port works, only with more delay.
    port->m_low_latency_added = ::ioctl(handle, TIOCSSERIAL, &serial) == 0;
  }

  int lines = 0;
  port->m_has_modem_lines = ::ioctl(handle, TIOCMGET, &lines) == 0;

  termios t{};
  int failed = get_attributes(handle, t);
  if (failed == 0) {
    make_raw(t);
    failed = set_attributes(handle, t);
  }
  if (failed != 0) {
    error = error_text(path, failed);
    return nullptr;
  }
  if (const auto rate = port->output_rate(); rate && *rate > 0) {
    port->m_rate = *rate;
  }
  sys([&] { return ::tcflush(handle, TCIFLUSH); });
  return port;
}

int
HostSerialPort::set_format(const PortFormat& format)
{
  if (!is_open()) {
    return EBADF;
  }
  if (format.rate == 0 || format.data_bits < 5 || format.data_bits > 8 ||
      (format.stop_bits != 1 && format.stop_bits != 2)) {
    return EINVAL;
  }
  const int fd = m_fd.get();
  termios t{};
  if (const int failed = get_attributes(fd, t); failed != 0) {
    return failed;
  }
  make_raw(t);
  set_frame(t, format);
  const std::optional<speed_t> constant = standard_speed(format.rate);
  if (constant) {
    ::cfsetospeed(&t, *constant);
    ::cfsetispeed(&t, *constant);
  }
  if (const int failed = set_attributes(fd, t); failed != 0 && !applied_but_adapted(fd, t, failed)) {
    return failed;
  }
  if (!constant) {
    if (const int failed = set_exact_rate(fd, format.rate); failed != 0) {
      return failed;
    }
  }
  m_rate = format.rate;
  return 0;
}

std::optional<PortFormat>
HostSerialPort::current_format() const
{
  termios t{};
  LineRates rates;
  if (!is_open() || get_attributes(m_fd.get(), t) != 0 || read_rates(m_fd.get(), rates) != 0) {
    return std::nullopt;
  }
  PortFormat format;
  read_frame(t, format);
  format.rate = rates.output;
  return format;
}

std::optional<std::uint32_t>
HostSerialPort::output_rate() const
{
  LineRates rates;
  if (!is_open() || read_rates(m_fd.get(), rates) != 0) {
    return std::nullopt;
  }
  return rates.output;
}

int
HostSerialPort::set_modem_lines(bool dtr, bool rts)
{
  if (!is_open()) {
    return EBADF;
  }
  if (!m_has_modem_lines) {
    return 0;
  }
  const int active = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int inactive = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  const int fd = m_fd.get();
  if (active != 0) {
    if (const int failed = sys([&] { return ::ioctl(fd, TIOCMBIS, &active); }).error; failed != 0) {
      return failed;
    }
  }
  if (inactive != 0) {
    return sys([&] { return ::ioctl(fd, TIOCMBIC, &inactive); }).error;
  }
  return 0;
}

ModemStatus
HostSerialPort::modem_status() const
{
  int lines = 0;
  if (!is_open() || !m_has_modem_lines || sys([&] { return ::ioctl(m_fd.get(), TIOCMGET, &lines); }).error != 0) {
    return {};
  }
  return { (lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0 };
}

IoResult
HostSerialPort::read_some(std::span<std::uint8_t> buffer)
{
  if (!is_open()) {
    return { 0, EBADF };
  }
  if (buffer.empty()) {
    return {};
  }
  const SysResult got = sys([&] { return ::read(m_fd.get(), buffer.data(), buffer.size()); });
  if (got.error == EAGAIN) {
    return {};
  }
  if (got.error != 0) {
    return { 0, got.error };
  }
  if (got.value == 0) {
    return { 0, EIO }; // hung up: with at least one byte asked of a raw port, an empty read means no device
  }
  return { static_cast<std::size_t>(got.value), 0 };
}

IoResult
HostSerialPort::write_all(std::span<const std::uint8_t> bytes, Deadline deadline)
{
  if (!is_open()) {
    return { 0, EBADF };
  }
  IoResult result;
  while (result.count < bytes.size()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(result.count);
    const SysResult put = sys([&] { return ::write(m_fd.get(), rest.data(), rest.size()); });
    if (put.error == 0) {
      result.count += static_cast<std::size_t>(put.value);
      m_last_write = Clock::now();
      continue;
    }
    if (put.error != EAGAIN) {
      result.error = put.error;
      return result;
    }
    // The driver's queue is full: wait for room, no later than the deadline.
    pollfd waiting{ m_fd.get(), POLLOUT, 0 };
    const int timeout = milliseconds_until(deadline);
    const SysResult ready = sys([&] { return ::poll(&waiting, 1, timeout); });
    if (ready.error != 0) {
      result.error = ready.error;
      return result;
    }
    if (ready.value == 0) {
      result.error = ETIMEDOUT;
      return result;
    }
  }
  return result;
}

bool
HostSerialPort::drain(Deadline deadline)
{
  if (!is_open()) {
    return true;
  }
  for (;;) {
    int queued = 0;
    if (sys([&] { return ::ioctl(m_fd.get(), TIOCOUTQ, &queued); }).error != 0 || queued <= 0) {
      break;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(k_drain_poll_period);
  }
  const auto hardware_time = std::chrono::microseconds{ std::uint64_t{ k_hardware_buffer_chars } * k_max_bits_per_char *
                                                        1'000'000u / std::max(m_rate, 1u) };
  const Deadline emptied = m_last_write + hardware_time;
  if (emptied <= Clock::now()) {
    return true;
  }
  std::this_thread::sleep_until(std::min(emptied, deadline));
  return emptied <= deadline;
}

void
HostSerialPort::close()
{
  if (!is_open()) {
    return;
  }
  drain(Clock::now() + k_close_drain_limit);
  const int fd = m_fd.get();
  if (m_low_latency_added) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
      serial.flags &= ~k_low_latency_flag;
      ::ioctl(fd, TIOCSSERIAL, &serial);
    }
  }
  restore_line_settings(fd, m_saved);
  ::ioctl(fd, TIOCNXCL);
  m_fd.reset();
}

} // namespace links
