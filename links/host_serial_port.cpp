#include "links/host_serial_port.h"

#include "host/system_call.h"
#include "host/termios_settings.h"

#include "links/port_hints.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <utility>

namespace links {

namespace {

// How long close() lets queued output leave before it restores the old rate,
// which would garble what is still on its way.
constexpr auto k_close_drain_limit = std::chrono::seconds{ 1 };
// Characters a device may still hold after the driver's queue is empty: a
// 16550's FIFO, or a USB adapter's buffer.
constexpr std::uint32_t k_hardware_buffer_chars = 64;
constexpr std::uint32_t k_max_bits_per_char = 12;
constexpr auto k_drain_poll_period = std::chrono::milliseconds{ 1 };
// Beyond the line time of what is queued, for a rate change: a USB adapter
// reports bytes sent a bus frame or two after they were.
constexpr auto k_change_drain_margin = std::chrono::milliseconds{ 50 };
// Once the driver's queue is empty, what its hardware may still hold: an
// FTDI FT232R's transmit buffer is 256 bytes, a 16550's FIFO 16. The kernel's
// drain is given this long, at the port's rate, and the margin.
constexpr std::uint32_t k_largest_hardware_buffer_chars = 512;
// serial_struct keeps its flags in an int.
constexpr int k_low_latency_flag = static_cast<int>(ASYNC_LOW_LATENCY);
// Left over from an old setserial (spd_hi, spd_vhi, spd_shi, spd_warp,
// spd_cust), they make 38400 bit/s in termios mean another rate on the 8250
// and ftdi_sio drivers, while termios still reads 38400: cleared while the
// port is ours.
constexpr int k_speed_remap_flags = static_cast<int>(ASYNC_SPD_MASK);
constexpr unsigned k_wanted_latency_ms = 1;

// Milliseconds left until `deadline`, rounded up so a wait never ends early.
int
milliseconds_until(SerialSystem& system, Deadline deadline)
{
  const auto left = deadline - system.now();
  if (left <= Deadline::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 60'000));
}

int
get_attributes(SerialSystem& system, int fd, termios& t)
{
  return host::sys([&] { return system.tcgetattr(fd, t); }).error;
}

int
set_attributes(SerialSystem& system, int fd, const termios& t)
{
  return host::sys([&] { return system.tcsetattr(fd, TCSANOW, t); }).error;
}

int
io_control(SerialSystem& system, int fd, unsigned long request, void* argument = nullptr)
{
  return host::sys([&] { return system.ioctl(fd, request, argument); }).error;
}

// The C library reports EINVAL when the driver took the settings but changed
// word length or parity (a pseudo-terminal keeps neither). The setting is in
// place, adapted; current_format shows how, so it is not a failure here.
bool
applied_but_adapted(SerialSystem& system, int fd, const termios& wanted, int error)
{
  termios held{};
  if (error != EINVAL || get_attributes(system, fd, held) != 0) {
    return false;
  }
  constexpr tcflag_t adaptable = CSIZE | PARENB | PARODD | CMSPAR;
  return held.c_iflag == wanted.c_iflag && held.c_oflag == wanted.c_oflag && held.c_lflag == wanted.c_lflag &&
         (held.c_cflag & ~adaptable) == (wanted.c_cflag & ~adaptable);
}

std::string
open_failure(std::string_view path, int error)
{
  std::string text = open_failure_text(path, error);
  if (const std::string hint = open_failure_hint(path, error); !hint.empty()) {
    text += '\n';
    text += hint;
  }
  return text;
}

// The kernel's name of the terminal on `fd` (ttyUSB0), found from its device
// number, whatever the path it was opened by; empty when sysfs does not know it.
std::string
kernel_name(SerialSystem& system, int fd)
{
  struct stat status
  {};
  if (system.fstat(fd, status) != 0 || !S_ISCHR(status.st_mode)) {
    return {};
  }
  std::string device;
  const std::string link =
    "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
  if (system.real_path(link, device) != 0) {
    return {};
  }
  const std::size_t slash = device.rfind('/');
  return slash == std::string::npos ? std::string{} : device.substr(slash + 1);
}

// A decimal attribute ("16\n"); nullopt when it is not one.
std::optional<unsigned>
attribute_number(const std::string& text)
{
  unsigned value = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      break;
    }
    value = std::min(value * 10u + static_cast<unsigned>(c - '0'), 1'000'000u);
    ++digits;
  }
  if (digits == 0 || text.find_first_not_of(" \n", digits) != std::string::npos) {
    return std::nullopt;
  }
  return value;
}

} // namespace

HostSerialPort::HostSerialPort(SerialSystem& system, std::string path, int fd)
  : m_system(&system)
  , m_path(std::move(path))
  , m_fd(system, fd)
{
}

HostSerialPort::~HostSerialPort()
{
  close();
}

std::unique_ptr<HostSerialPort>
HostSerialPort::open(std::string_view path, std::string& error, SerialSystem& system)
{
  const std::string name(path);
  const host::SysResult opened =
    host::sys([&] { return system.open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (opened.error != 0) {
    error = open_failure(path, opened.error);
    return nullptr;
  }
  SystemFd fd(system, static_cast<int>(opened.value));

  KernelLineSettings saved;
  termios t{};
  int failed = save_line_settings(fd.get(), saved, system);
  if (failed == 0) {
    failed = get_attributes(system, fd.get(), t);
  }
  if (failed != 0) {
    error = open_failure(path, failed);
    return nullptr;
  }
  // A privileged process passes TIOCEXCL; it must still not share a port
  // that another program holds for itself.
  int held_exclusively = 0;
  if (system.ioctl(fd.get(), TIOCGEXCL, &held_exclusively) == 0 && held_exclusively != 0) {
    error = open_failure(path, EBUSY);
    return nullptr;
  }
  // The lock careful programs take, root's among them, which TIOCEXCL does
  // not stop. Where locks are not supported there is nothing to respect.
  if (const int locked = host::sys([&] { return system.flock(fd.get(), LOCK_EX | LOCK_NB); }).error;
      locked != 0 && locked != ENOLCK && locked != EINVAL) {
    error = open_failure(path, locked == EAGAIN ? EBUSY : locked);
    return nullptr;
  }
  if (const int refused = io_control(system, fd.get(), TIOCEXCL); refused != 0) {
    error = open_failure(path, refused);
    return nullptr;
  }

  // From here on the port object gives everything back, on every way out.
  std::unique_ptr<HostSerialPort> port(new HostSerialPort(system, name, fd.get()));
  fd.release();
  port->m_saved = saved;
  port->m_hang_up_on_close = (t.c_cflag & HUPCL) != 0;
  if (port->take_modem_lines() == EIO) {
    // A /dev/ttyS* with no UART opens, but flagged: every later call fails so.
    error = open_failure(path, EIO);
    return nullptr;
  }
  const int handle = port->m_fd.get();

  serial_struct serial{};
  if (system.ioctl(handle, TIOCGSERIAL, &serial) == 0) {
    const int before = serial.flags;
    serial.flags = (before | k_low_latency_flag) & ~k_speed_remap_flags;
    // Unsupported or refused: the port works, only with more delay (and,
    // with a remap left over, the driver's report of the rate it made).
    if (serial.flags != before && system.ioctl(handle, TIOCSSERIAL, &serial) == 0) {
      port->m_low_latency_added = (before & k_low_latency_flag) == 0;
      port->m_speed_remap_removed = before & k_speed_remap_flags;
    }
  }

  host::make_raw(t);
  if (const int refused = set_attributes(system, handle, t); refused != 0) {
    error = open_failure(path, refused);
    return nullptr;
  }
  if (const auto rate = port->output_rate(); rate && *rate > 0) {
    port->m_rate = *rate;
  }
  host::sys([&] { return system.tcflush(handle, TCIFLUSH); });
  return port;
}

// Saves DTR and RTS for close() and CTS and DSR for the first look, then
// lowers DTR and RTS. Returns 0, or the errno of reading them (a device
// without modem lines; EIO: a port that cannot work at all).
int
HostSerialPort::take_modem_lines()
{
  int lines = 0;
  const int failed = io_control(*m_system, m_fd.get(), TIOCMGET, &lines);
  m_has_modem_lines = failed == 0;
  if (!m_has_modem_lines) {
    return failed;
  }
  m_dtr_at_open = (lines & TIOCM_DTR) != 0;
  m_rts_at_open = (lines & TIOCM_RTS) != 0;
  m_status_at_open = { (lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0 };
  m_dtr = m_dtr_at_open;
  m_rts = m_rts_at_open;
  set_modem_lines(false, false); // refused: they stay as read, and the next change tries again
  return 0;
}

std::chrono::nanoseconds
HostSerialPort::line_time(std::uint64_t chars) const
{
  return std::chrono::nanoseconds{ chars * k_max_bits_per_char * 1'000'000'000u / std::max(m_rate, 1u) };
}

void
HostSerialPort::drain_before_change()
{
  int queued = 0;
  if (io_control(*m_system, m_fd.get(), TIOCOUTQ, &queued) != 0 || queued < 0) {
    queued = 0;
  }
  const std::uint64_t chars = static_cast<std::uint64_t>(queued) + k_largest_hardware_buffer_chars;
  drain(m_system->now() + line_time(chars) + k_change_drain_margin);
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
  SerialSystem& system = *m_system;
  const int fd = m_fd.get();
  termios t{};
  if (const int failed = get_attributes(system, fd, t); failed != 0) {
    return failed;
  }
  // Whether it ran out of time or not, the new setting is what the UART has now.
  drain_before_change();
  host::make_raw(t);
  host::set_frame(t, format);
  const std::optional<speed_t> constant = host::standard_speed(format.rate);
  if (constant) {
    ::cfsetospeed(&t, *constant);
    ::cfsetispeed(&t, *constant);
  }
  if (const int failed = set_attributes(system, fd, t); failed != 0 && !applied_but_adapted(system, fd, t, failed)) {
    return failed;
  }
  if (!constant) {
    if (const int failed = set_exact_rate(fd, format.rate, system); failed != 0) {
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
  if (!is_open() || get_attributes(*m_system, m_fd.get(), t) != 0 || read_rates(m_fd.get(), rates, *m_system) != 0) {
    return std::nullopt;
  }
  PortFormat format;
  host::read_frame(t, format);
  format.rate = rates.output;
  return format;
}

std::optional<std::uint32_t>
HostSerialPort::output_rate() const
{
  LineRates rates;
  if (!is_open() || read_rates(m_fd.get(), rates, *m_system) != 0) {
    return std::nullopt;
  }
  return rates.output;
}

std::string
HostSerialPort::tune_latency_timer()
{
  if (!is_open() || m_latency_checked) {
    return {};
  }
  m_latency_checked = true;
  const std::string name = kernel_name(*m_system, m_fd.get());
  if (name.empty()) {
    return {};
  }
  const std::string attribute = "/sys/class/tty/" + name + "/device/latency_timer";
  std::string before;
  if (m_system->read_text(attribute, before) != 0) {
    return {}; // no such timer: not an adapter that has one
  }
  const std::optional<unsigned> latency = attribute_number(before);
  if (!latency || *latency <= k_wanted_latency_ms) {
    return {};
  }
  const std::string wanted = std::to_string(k_wanted_latency_ms);
  std::string after;
  if (m_system->write_text(attribute, wanted + "\n") == 0) {
    m_latency_path = attribute;
    m_latency_before = before;
    if (m_system->read_text(attribute, after) == 0 && attribute_number(after) == k_wanted_latency_ms) {
      return {};
    }
  }
  return m_path + ": the adapter holds received bytes up to " + std::to_string(*latency) +
         " ms before passing them on, which slows every reply; as root: echo " + wanted + " > " + attribute;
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
  const int active = (dtr && !m_dtr ? TIOCM_DTR : 0) | (rts && !m_rts ? TIOCM_RTS : 0);
  const int inactive = (!dtr && m_dtr ? TIOCM_DTR : 0) | (!rts && m_rts ? TIOCM_RTS : 0);
  const int fd = m_fd.get();
  if (active != 0) {
    int bits = active;
    if (const int failed = io_control(*m_system, fd, TIOCMBIS, &bits); failed != 0) {
      return failed;
    }
    m_dtr = m_dtr || (active & TIOCM_DTR) != 0;
    m_rts = m_rts || (active & TIOCM_RTS) != 0;
  }
  if (inactive != 0) {
    int bits = inactive;
    if (const int failed = io_control(*m_system, fd, TIOCMBIC, &bits); failed != 0) {
      return failed;
    }
    m_dtr = m_dtr && (inactive & TIOCM_DTR) == 0;
    m_rts = m_rts && (inactive & TIOCM_RTS) == 0;
  }
  return 0;
}

ModemStatus
HostSerialPort::modem_status() const
{
  int lines = 0;
  if (!is_open() || !m_has_modem_lines || io_control(*m_system, m_fd.get(), TIOCMGET, &lines) != 0) {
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
  const host::SysResult got = host::sys([&] { return m_system->read(m_fd.get(), buffer.data(), buffer.size()); });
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
    const host::SysResult put = host::sys([&] { return m_system->write(m_fd.get(), rest.data(), rest.size()); });
    if (put.error == 0) {
      result.count += static_cast<std::size_t>(put.value);
      m_last_write = m_system->now();
      continue;
    }
    if (put.error != EAGAIN) {
      result.error = put.error;
      return result;
    }
    // The driver's queue is full: wait for room, no later than the deadline.
    pollfd waiting{ m_fd.get(), POLLOUT, 0 };
    const int timeout = milliseconds_until(*m_system, deadline);
    const host::SysResult ready = host::sys([&] { return m_system->poll(&waiting, 1, timeout); });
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
  SerialSystem& system = *m_system;
  for (;;) {
    int queued = 0;
    if (io_control(system, m_fd.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) {
      break;
    }
    const Deadline now = system.now();
    if (now >= deadline) {
      return false;
    }
    system.sleep_until(std::min(now + k_drain_poll_period, deadline));
  }
  // The queue is polled above, not left to the kernel's drain, so that what
  // blocks there is only the little the hardware holds. The kernel's drain
  // asks the driver about that (TIOCOUTQ cannot: on a USB adapter it counts
  // the kernel's queue, not the chip's buffer).
  const Deadline hardware_deadline =
    std::min(deadline, system.now() + line_time(k_largest_hardware_buffer_chars) + k_change_drain_margin);
  if (system.drain_output(m_fd.get(), hardware_deadline) == 0) {
    return true;
  }
  if (errno == ETIMEDOUT) {
    return false;
  }
  // No drain to be had from the driver: time for the hardware's usual buffer
  // to empty after the last write.
  const Deadline emptied = m_last_write + line_time(k_hardware_buffer_chars);
  if (emptied <= system.now()) {
    return true;
  }
  system.sleep_until(std::min(emptied, deadline));
  return emptied <= deadline;
}

void
HostSerialPort::close()
{
  if (!is_open()) {
    return;
  }
  drain(m_system->now() + k_close_drain_limit);
  SerialSystem& system = *m_system;
  const int fd = m_fd.get();
  if (!m_latency_path.empty()) {
    system.write_text(m_latency_path, m_latency_before);
  }
  // Given back after the rate (restore_line_settings below puts back the
  // termios rate the old flags went with): another program may count on its
  // remap, as it was left.
  if (m_low_latency_added || m_speed_remap_removed != 0) {
    serial_struct serial{};
    if (system.ioctl(fd, TIOCGSERIAL, &serial) == 0) {
      if (m_low_latency_added) {
        serial.flags &= ~k_low_latency_flag;
      }
      serial.flags = (serial.flags & ~k_speed_remap_flags) | m_speed_remap_removed;
      system.ioctl(fd, TIOCSSERIAL, &serial);
    }
  }
  if (!m_hang_up_on_close) {
    set_modem_lines(m_dtr_at_open, m_rts_at_open);
  }
  restore_line_settings(fd, m_saved, system);
  system.ioctl(fd, TIOCNXCL, nullptr);
  m_fd.reset(); // the lock goes with the descriptor
}

} // namespace links
