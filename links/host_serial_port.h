// A host serial device (a USB adapter, /dev/ttyS*, a pseudo-terminal) on
// POSIX termios: held for this program alone, raw and non-blocking, and given
// back with the settings it had before. Every system call goes through a
// SerialSystem, so tests can count and fake them.
#pragma once

#include "links/custom_rate.h"
#include "links/io_result.h"
#include "links/port_format.h"
#include "links/serial_system.h"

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
  // the controlling terminal, and for this program alone: a port another
  // program holds exclusively (TIOCEXCL, even where privileges would let us
  // in) or has locked (flock) is refused as in use; we then take both, so
  // ordinary programs cannot open it and careful ones see the lock. Its
  // settings and modem lines are saved; DTR and RTS, which the kernel raised
  // while opening, are lowered at once (a PC's UART has them low from power
  // on, and set_modem_lines drives them from then on). The port is made raw
  // (no echo, no line editing, no character translation, no flow control,
  // the receiver on, modem lines ignored for opening), keeping its rate;
  // bytes received before the open are discarded; the driver's low-latency
  // flag is set where it has one, and its rate remaps (ASYNC_SPD_*, which
  // would make 38400 bit/s another rate) are cleared.
  // Returns the port, or nullptr and `error` = "<path>: <the system's text>"
  // (missing, busy, no permission, not a terminal; a port in use says so),
  // followed by a second line, "hint: ...", with the usual cure for the
  // usual causes.
  static std::unique_ptr<HostSerialPort> open(std::string_view path, std::string& error,
                                              SerialSystem& system = os_serial_system());

  // Gives the port back (see close).
  ~HostSerialPort();
  HostSerialPort(const HostSerialPort&) = delete;
  HostSerialPort& operator=(const HostSerialPort&) = delete;

  const std::string& path() const { return m_path; }
  bool is_open() const { return m_fd.valid(); }
  // The open descriptor, for waiting on input (poll); -1 once closed.
  int fd() const { return m_fd.get(); }
  // A deadline `wait` from now, on the port's clock.
  Deadline deadline_after(std::chrono::nanoseconds wait) const { return m_system->now() + wait; }

  // Sets rate and character format at once. Bytes already written leave at
  // the old setting first: it waits until the driver's queue is empty and
  // the hardware's own buffer has had time to empty, no longer than the line
  // time of what was queued, at the old rate, and a margin (a device that
  // stops taking bytes cannot hold it longer). A rate with a standard speed
  // constant is set through it, any other exactly as a number (termios2);
  // nothing is rounded here, but a driver may pick the nearest rate its
  // hardware makes, or drop a frame setting it does not have: see
  // current_format.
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

  // The adapter's receive latency timer, where its driver has one in sysfs
  // (/sys/class/tty/<name>/device/latency_timer, FTDI's): a received byte
  // may wait that long in the adapter before it reaches the host. Looked at
  // once, at the first call: above 1 ms it is set to 1 ms (and put back at
  // close). Returns a warning naming the file and what to write there when it
  // stays above 1 ms (no permission); empty otherwise, and on every later call.
  std::string tune_latency_timer();

  // Drives DTR and RTS (true: active), with no system call when they are
  // already so. A device without modem lines, such as a pseudo-terminal, has
  // nothing to drive: returns 0. Otherwise 0 or errno.
  int set_modem_lines(bool dtr, bool rts);

  // CTS and DSR now, asked of the device: on a USB adapter each call is a
  // round trip on the bus, so ask only when the answer matters. Both active
  // where the device has no modem lines, and where it cannot report them at
  // this moment.
  ModemStatus modem_status() const;
  // CTS and DSR as they were at the open, without asking again.
  ModemStatus modem_status_at_open() const { return m_status_at_open; }
  bool has_modem_lines() const { return m_has_modem_lines; }

  // Reads what has arrived, up to buffer.size() bytes, without waiting.
  // Nothing there: {0, 0}. The device gone (unplugged adapter, pseudo-terminal
  // whose other side has closed, a hang-up): error EIO.
  IoResult read_some(std::span<std::uint8_t> buffer);

  // Writes all of `bytes`, waiting for room in the driver's queue while the
  // deadline allows. Returns the count written; error ETIMEDOUT when the
  // deadline passed with bytes left, or the errno of a failed write.
  IoResult write_all(std::span<const std::uint8_t> bytes, Deadline deadline);

  // Waits, until `deadline` at the latest, for written bytes to leave the
  // port: the driver's queue empty (polled), then the driver's hardware too,
  // as the kernel's drain asks the driver (no longer than the line time of a
  // large adapter buffer and a margin); where the driver cannot tell, time for
  // the hardware's usual buffer to empty after the last write. Returns true
  // when they have.
  bool drain(Deadline deadline);

  // Drains (briefly), then gives everything back as it was before the open:
  // the latency timer and driver flags, DTR and RTS (where HUPCL was clear;
  // with HUPCL set the close lowers them, as after any program's close, and
  // raising them first would only pulse a line a board may reset on), the
  // settings with the exact rate and HUPCL, exclusivity and the lock; and
  // closes. Idempotent; every call after it fails with EBADF or does nothing.
  void close();

private:
  HostSerialPort(SerialSystem& system, std::string path, int fd);

  int take_modem_lines();
  void drain_before_change();
  std::chrono::nanoseconds line_time(std::uint64_t chars) const;

  SerialSystem* m_system;
  std::string m_path;
  SystemFd m_fd;
  KernelLineSettings m_saved{};
  bool m_hang_up_on_close = false; // HUPCL as it was
  bool m_low_latency_added = false;
  int m_speed_remap_removed = 0; // the ASYNC_SPD_* flags cleared at the open
  bool m_has_modem_lines = false;
  bool m_dtr_at_open = false;
  bool m_rts_at_open = false;
  ModemStatus m_status_at_open{};
  bool m_dtr = false; // as driven now
  bool m_rts = false;
  bool m_latency_checked = false;
  std::string m_latency_path;   // the attribute, where it was changed
  std::string m_latency_before; // its text before
  std::uint32_t m_rate = 9'600; // for the drain times
  Deadline m_last_write{};
};

} // namespace links
