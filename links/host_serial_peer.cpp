#include "links/host_serial_peer.h"

#include "links/last_byte.h"
#include "links/port_hints.h"
#include "pc/host_note.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace links {

namespace {

// Often enough to see a reply within a millisecond; a read per poll is cheap
// (the tty's own buffer, no bus transfer).
constexpr pc::Nanos k_poll_interval = 1 * pc::k_millisecond;
// A modem status sample this young is given again when MSR is read.
constexpr pc::Nanos k_modem_status_fresh_for = 5 * pc::k_millisecond;
// How often the lines are sampled while the UART interrupts on their change.
constexpr pc::Nanos k_modem_status_watch_period = 50 * pc::k_millisecond;
// Held bytes are written at a poll once the first is this overdue on the
// host's clock: about a character at 38400 bit/s, more than a whole frame
// takes the PC when it runs ahead, so a frame goes out in one write.
constexpr pc::Nanos k_hold_slack = 250 * pc::k_microsecond;
// More than this many held bytes are written at once.
constexpr std::size_t k_most_held = 256;
// A byte that finds the port's queue full waits this long at most: the port
// drains at the UART's own rate, so only a stalled device gets there.
constexpr auto k_transmit_deadline = std::chrono::milliseconds{ 100 };

char
parity_letter(Parity parity)
{
  switch (parity) {
    case Parity::none:
      return 'N';
    case Parity::odd:
      return 'O';
    case Parity::even:
      return 'E';
    case Parity::mark:
      return 'M';
    case Parity::space:
      return 'S';
  }
  return '?';
}

std::string
format_text(const PortFormat& format)
{
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%u bit/s %u%c%u", static_cast<unsigned>(format.rate), format.data_bits,
                parity_letter(format.parity), format.stop_bits);
  return text.data();
}

void
to_standard_error(std::string_view message)
{
  pc::host_note(message);
}

} // namespace

HostSerialPeer::HostSerialPeer(std::unique_ptr<HostSerialPort> port, Report report)
  : m_port(std::move(port))
  , m_report(report ? std::move(report) : Report{ to_standard_error })
{
}

HostSerialPeer::~HostSerialPeer()
{
  shutdown();
}

void
HostSerialPeer::attach(pc::ComLine& line, pc::Scheduler& scheduler)
{
  m_line = &line;
  m_scheduler = &scheduler;
  if (m_port) {
    // Sampled at the open: no round trip here.
    m_modem_status = m_port->modem_status_at_open();
    m_modem_status_at = scheduler.now();
    drive_modem_lines(false, false); // MCR at power-on; the open has lowered them already
  }
  m_line->set_modem_status(m_modem_status.cts, m_modem_status.dsr);
  m_delivery.attach(line, scheduler);
  apply_format(m_delivery.format());
}

void
HostSerialPeer::on_transmit(pc::LineByte byte)
{
  if (!m_port) {
    ++m_lost_transmit;
    return;
  }
  const pc::Nanos now = m_scheduler->now();
  const pc::Nanos length = pc::char_time(byte.format);
  const pc::Nanos start = now - length;
  // The UART's event runs at the first machine call due, a little late: a
  // byte that started within half a character of the last one's end
  // followed it back to back.
  if (start > m_line_free_at + length / 2) {
    // After a quiet line: what went before is out, and this byte waits for
    // its time. It is held with the bytes that follow it back to back, so a
    // frame goes out in one write (each write to a pseudo-terminal wakes a
    // kernel worker); a lone byte (a wake-up) goes when the transmitter
    // empties, at once.
    flush();
    m_scheduler->wait_host_time(start);
  }
  if (m_held.empty()) {
    m_held_since = start;
  }
  m_line_free_at = now;
  m_held.push_back(byte.data);
  if (m_held.size() >= k_most_held) {
    flush();
  }
}

void
HostSerialPeer::flush()
{
  if (m_held.empty()) {
    return;
  }
  if (!m_port) {
    m_lost_transmit += m_held.size();
    m_held.clear();
    return;
  }
  const pc::Nanos write_at = m_scheduler->host_now();
  const IoResult written = m_port->write_all(m_held, m_port->deadline_after(k_transmit_deadline));
  m_port_free_at =
    std::max(m_port_free_at, write_at) + static_cast<pc::Nanos>(written.count) * pc::char_time(m_delivery.format());
  const std::size_t lost = m_held.size() - written.count;
  m_held.clear();
  if (lost == 0) {
    return;
  }
  m_lost_transmit += lost;
  if (written.error == ETIMEDOUT) {
    if (!m_stall_reported) {
      m_stall_reported = true;
      m_report(m_port->path() + ": output stalled, bytes from the COM port are lost");
    }
    return;
  }
  device_failed(written.error);
}

pc::Nanos
HostSerialPeer::on_transmitter_empty()
{
  if (m_line == nullptr) {
    return 0;
  }
  if (m_port && !m_held.empty()) {
    const std::uint8_t last = m_held.back();
    m_held.pop_back();
    flush(); // the line keeps their pace
    hand_over_last_byte(
      *m_scheduler, m_delivery, pc::char_time(m_delivery.format()), m_port_free_at, [this] { take_arrivals(); },
      [this, last] {
        m_held.push_back(last);
        flush();
        return m_port_free_at;
      });
  }
  return m_delivery.on_transmitter_empty();
}

void
HostSerialPeer::on_line_format(pc::LineFormat format)
{
  flush(); // sent in the old setting
  m_delivery.set_format(format);
  apply_format(format);
}

void
HostSerialPeer::apply_format(pc::LineFormat format)
{
  if (!m_port) {
    return;
  }
  const PortFormat wanted = port_format_of(format);
  if (const int error = m_port->set_format(wanted); error != 0) {
    const std::optional<PortFormat> held = m_port->current_format();
    m_report(m_port->path() + ": cannot set " + format_text(wanted) + " (" + std::strerror(error) + ")" +
             (held ? ", the port stays at " + format_text(*held) : std::string{}));
    return;
  }
  // Drivers round rates to what their hardware makes and drop frame settings
  // they do not have; the user hears of it rather than of corrupt bytes.
  const std::optional<PortFormat> made = m_port->current_format();
  if (made && *made != wanted) {
    m_report(m_port->path() + ": asked for " + format_text(wanted) + ", the driver set " + format_text(*made));
  }
  if (!m_latency_looked_at) {
    m_latency_looked_at = true;
    if (const std::string warning = m_port->tune_latency_timer(); !warning.empty()) {
      m_report(warning);
    }
  }
}

void
HostSerialPeer::on_modem_control(bool dtr, bool rts)
{
  flush();
  if (m_port) {
    drive_modem_lines(dtr, rts);
  }
}

void
HostSerialPeer::drive_modem_lines(bool dtr, bool rts)
{
  const int error = m_port->set_modem_lines(dtr, rts);
  if (error == 0) {
    return;
  }
  if (error == EIO || error == ENODEV || error == ENXIO) {
    device_failed(error);
    return;
  }
  // A driver that cannot set its lines still carries bytes.
  if (!m_lines_failure_reported) {
    m_lines_failure_reported = true;
    m_report(m_port->path() + ": cannot drive DTR and RTS (" + std::strerror(error) + ")");
  }
}

void
HostSerialPeer::on_modem_status_read()
{
  if (m_port && m_line != nullptr && m_scheduler->now() - m_modem_status_at >= k_modem_status_fresh_for) {
    sample_modem_status();
  }
}

void
HostSerialPeer::poll()
{
  if (!m_port || m_line == nullptr) {
    return;
  }
  if (!m_held.empty() && m_scheduler->host_now() >= m_held_since + k_hold_slack) {
    flush();
  }
  take_arrivals();
  if (m_port && m_line->modem_status_interrupt_enabled() &&
      m_scheduler->now() - m_modem_status_at >= k_modem_status_watch_period) {
    sample_modem_status();
  }
}

pc::Nanos
HostSerialPeer::poll_interval() const
{
  return k_poll_interval;
}

int
HostSerialPeer::readable_fd() const
{
  return m_port ? m_port->fd() : -1;
}

void
HostSerialPeer::take_arrivals()
{
  std::array<std::uint8_t, 256> chunk{};
  while (m_port) {
    const IoResult got = m_port->read_some(chunk);
    m_delivery.push(std::span(chunk.data(), got.count));
    if (got.error != 0) {
      device_failed(got.error);
      break;
    }
    if (got.count < chunk.size()) {
      break;
    }
  }
}

void
HostSerialPeer::sample_modem_status()
{
  m_modem_status_at = m_scheduler->now();
  if (!m_port->has_modem_lines()) {
    return;
  }
  const ModemStatus status = m_port->modem_status();
  if (status != m_modem_status) {
    m_modem_status = status;
    m_line->set_modem_status(status.cts, status.dsr);
  }
}

void
HostSerialPeer::device_failed(int error)
{
  if (!m_port) {
    return;
  }
  std::string message = m_port->path() + ": " + std::strerror(error) + "; the port is closed";
  if (const std::string hint = device_failure_hint(m_port->path(), error); !hint.empty()) {
    message += "\n" + hint;
  }
  m_report(message);
  m_port.reset();
}

void
HostSerialPeer::shutdown()
{
  flush();
  m_delivery.clear();
  if (m_port) {
    m_port->close();
    m_port.reset();
  }
}

std::unique_ptr<pc::Peer>
make_host_serial_peer(std::string_view path, std::string& error)
{
  std::unique_ptr<HostSerialPort> port = HostSerialPort::open(path, error);
  if (!port) {
    return nullptr;
  }
  return std::make_unique<HostSerialPeer>(std::move(port));
}

} // namespace links
