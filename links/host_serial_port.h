// A host serial device (a USB adapter, /dev/ttyS*, a pseudo-terminal) on
// POSIX termios: held for this program alone, raw and non-blocking, and given
// back with the settings it had before.
#pragma once

#include "links/custom_rate.h"
#include "links/io_result.h"
#include "links/port_format.h"
#include "links/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace links {

// The port's handshake inputs. A device without modem lines reads as active.
struct ModemStatus
{
  bool cts = true;
  bool dsr = true;

  friend constexpr bool operator==(ModemStatus, ModemStatus) = default;
};

class HostSerialPort
{
public:
  // Opens the terminal device at `path`: read-write, non-blocking, never as
  // the controlling terminal, and exclusively (TIOCEXCL, so no other program
  // can open it while we hold it; a port another program already holds
  // exclusively is refused even where privileges would let us in). Its
  // settings are saved, then it is made raw (no echo, no line editing, no
  // character translation, no flow control, the receiver on, modem lines
  // ignored for opening), keeping its rate; bytes received before the open are
  // discarded; the driver's low-latency flag is set where it has one.
  // Returns the port, or nullptr and `error` = "<path>: <the system's text>"
  // (missing, busy, no permission, not a terminal).
  static std::unique_ptr<HostSerialPort> open(std::string_view path, std::string& error);

  // Gives the port back (see close).
  ~HostSerialPort();
  HostSerialPort(const HostSerialPort&) = delete;
  HostSerialPort& operator=(const HostSerialPort&) = delete;

  const std::string& path() const { return m_path; }
  bool is_open() const { return m_fd.valid(); }
  // The open descriptor, for waiting on input (poll); -1 once closed.
  int fd() const { return m_fd.get(); }

  // Sets rate and character format at once; output still queued leaves at the
  // new setting. A rate with a standard speed constant is set through it,
  // any other exactly as a number (termios2); nothing is rounded here, but a
  // driver may pick the nearest rate its hardware makes, or drop a frame
  // setting it does not have: see current_format.
  // Precondition: rate > 0, data_bits 5..8, stop_bits 1 or 2.
  // Returns 0 when the driver took the setting, perhaps adapted; otherwise
  // errno (EINVAL: the driver refused it; EBADF: closed).
  int set_format(const PortFormat& format);

  // The output rate the driver reports now, in bit/s; nullopt when it cannot tell.
  std::optional<std::uint32_t> output_rate() const;
  // Rate and frame as the driver holds them now, which may differ from what
  // set_format asked (a pseudo-terminal keeps neither parity nor word length);
  // nullopt when it cannot tell.
  std::optional<PortFormat> current_format() const;

  // Drives DTR and RTS (true: active). A device without modem lines, such as
  // a pseudo-terminal, has nothing to drive: returns 0. Otherwise 0 or errno.
  int set_modem_lines(bool dtr, bool rts);

  // CTS and DSR now. Both active where the device has no modem lines, and
  // where it cannot report them at this moment.
  ModemStatus modem_status() const;
  bool has_modem_lines() const { return m_has_modem_lines; }

  // Reads what has arrived, up to buffer.size() bytes, without waiting.
  // Nothing there: {0, 0}. The device gone (unplugged adapter, pseudo-terminal
  // whose other side has closed): error EIO.
  IoResult read_some(std::span<std::uint8_t> buffer);

  // Writes all of `bytes`, waiting for room in the driver's queue while the
  // deadline allows. Returns the count written; error ETIMEDOUT when the
  // deadline passed with bytes left, or the errno of a failed write.
  IoResult write_all(std::span<const std::uint8_t> bytes, Deadline deadline);

  // Waits, until `deadline` at the latest, for written bytes to leave the
  // port: the driver's queue empty, and time for the hardware's own buffer to
  // empty after the last write. Returns true when they have.
  bool drain(Deadline deadline);

  // Drains (briefly), restores the settings from before the open, exact rate
  // and driver flags included, releases exclusivity and closes. Idempotent;
  // every call after it fails with EBADF or does nothing.
  void close();

private:
  HostSerialPort(std::string path, UniqueFd fd);

  std::string m_path;
  UniqueFd m_fd;
  KernelLineSettings m_saved{};
  bool m_low_latency_added = false;
  bool m_has_modem_lines = false;
  std::uint32_t m_rate = 9'600; // for the hardware buffer's drain time
  std::chrono::steady_clock::time_point m_last_write{};
};

} // namespace links
