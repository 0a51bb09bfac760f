/*
 * Opens a pseudo-terminal pair whose slave the tool uses as its serial port, and moves bytes
 * through the master. open() sets the slave raw, 8N1, at the home rate and makes the master
 * non-blocking, so neither read_from_tool() nor flush() ever waits. Bytes from deliver() are
 * queued and, in flush(), turned into what the slave's setting at that moment would hear, using
 * line_format_of() on termios read back through the master.
 */
#include "kt9/pty_link.h"

#include "host/system_call.h"
#include "host/termios_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>

namespace kt9 {
namespace {

// A divisor no standard rate has, for rates the PC's UART cannot produce.
constexpr std::uint16_t k_no_divisor = 0xFFFF;

// The slave as a plain serial line: raw, `rate` (9600 where the host has no
// constant for it), 8N1.
bool
make_plain_line(int slave, std::uint32_t rate, std::string& error)
{
  termios settings{};
  if (tcgetattr(slave, &settings) != 0) {
    error = host::errno_message("tcgetattr");
    return false;
  }
  host::make_raw(settings);
  host::set_frame(settings, host::PortFormat{ rate, 8, host::Parity::none, 1 });
  // A rate the host has no speed constant for is still written into the frame above, but the line
  // speed falls back to 9600.
  const speed_t speed = host::standard_speed(rate).value_or(B9600);
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  if (tcsetattr(slave, TCSANOW, &settings) != 0) {
    error = host::errno_message("tcsetattr");
    return false;
  }
  return true;
}

} // namespace

pc::LineFormat
line_format_of(const termios& settings)
{
  host::PortFormat port;
  host::read_frame(settings, port);
  // The output speed stands for the line's rate.
  const std::optional<std::uint32_t> rate = host::standard_rate(cfgetospeed(&settings));
  // A rate with no standard constant, or without an exact divisor, ends up as k_no_divisor, so
  // bytes sent at a real rate are heard corrupted.
  const std::optional<std::uint16_t> divisor = rate ? pc::exact_divisor(*rate) : std::nullopt;
  return pc::LineFormat{ divisor.value_or(k_no_divisor), pc::frame_of(port) };
}

std::unique_ptr<PtyLink>
PtyLink::open(std::uint32_t rate, std::string& error)
{
  // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
  host::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY));
  if (!master.valid()) {
    error = host::errno_message("posix_openpt");
    return nullptr;
  }
  const char* name = nullptr;
  // The slave cannot be opened until grantpt() and unlockpt() succeed; ptsname() names it.
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 || (name = ptsname(master.get())) == nullptr) {
    error = host::errno_message("pseudo-terminal");
    return nullptr;
  }
  host::UniqueFd slave(::open(name, O_RDWR | O_NOCTTY));
  if (!slave.valid()) {
    error = host::errno_message(name);
    return nullptr;
  }
  if (!make_plain_line(slave.get(), rate, error)) {
    return nullptr;
  }
  // Non-blocking: a read with nothing waiting gives EAGAIN, and a write into a full slave buffer
  // stops rather than waiting.
  if (fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0) {
    error = host::errno_message("fcntl");
    return nullptr;
  }
  return std::unique_ptr<PtyLink>(new PtyLink(std::move(master), std::move(slave), name));
}

PtyLink::PtyLink(host::UniqueFd master, host::UniqueFd slave, std::string slave_path)
  : m_master(std::move(master))
  , m_slave(std::move(slave))
  , m_slave_path(std::move(slave_path))
{
}

pc::LineFormat
PtyLink::slave_format() const
{
  termios settings{};
  if (tcgetattr(m_master.get(), &settings) != 0) {
    // When the setting cannot be read, bytes are heard as if at an unknown rate, 8N1.
    return pc::LineFormat{ k_no_divisor, pc::k_lcr_8n1 };
  }
  return line_format_of(settings);
}

long
PtyLink::read_from_tool(std::uint8_t* buffer, std::size_t size)
{
  const host::SysResult got = host::sys([&] { return ::read(m_master.get(), buffer, size); });
  if (got.error == 0) {
    return got.value;
  }
  // EIO cannot come while the slave is held open; EAGAIN means nothing waits.
  return got.error == EAGAIN ? 0 : -1;
}

void
PtyLink::deliver(pc::LineByte byte)
{
  m_queued.push_back(byte);
}

void
PtyLink::flush()
{
  if (m_queued.empty()) {
    return;
  }
  // Read once per flush, so every byte queued since the last flush is heard at the same setting.
  const pc::LineFormat format = slave_format();
  std::vector<std::uint8_t> heard;
  heard.reserve(m_queued.size());
  for (const pc::LineByte byte : m_queued) {
    heard.push_back(pc::receive_as(byte, format).data);
  }
  m_queued.clear();
  std::size_t done = 0;
  while (done < heard.size()) {
    const host::SysResult put =
      host::sys([&] { return ::write(m_master.get(), heard.data() + done, heard.size() - done); });
    // An error, such as EAGAIN when the slave's buffer is full, or a zero-byte write ends the
    // attempt; the rest is dropped.
    if (put.error != 0 || put.value == 0) {
      break;
    }
    done += static_cast<std::size_t>(put.value);
  }
  m_lost += heard.size() - done;
}

} // namespace kt9
