#include "links/host_serial_peer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace links {

namespace {

// Often enough to see a reply within a millisecond; a read per poll is cheap.
constexpr pc::Nanos k_poll_interval = 1 * pc::k_millisecond;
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
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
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
    m_modem_status = m_port->modem_status();
  }
  m_line->set_modem_status(m_modem_status.cts, m_modem_status.dsr);
  apply_format(m_format);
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
    // its time, then goes at once (a wake-up after a pause is seen on time
    // even if the host then keeps the PC away).
    flush();
    m_scheduler->wait_host_time(start);
    m_line_free_at = now;
    m_held.push_back(byte.data);
    flush();
    return;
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
  const IoResult written = m_port->write_all(m_held, std::chrono::steady_clock::now() + k_transmit_deadline);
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

void
HostSerialPeer::on_line_format(pc::LineFormat format)
{
  flush(); // sent in the old setting
  m_format = format;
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
}

void
HostSerialPeer::on_modem_control(bool dtr, bool rts)
{
  flush();
  if (!m_port) {
    return;
  }
  if (const int error = m_port->set_modem_lines(dtr, rts); error != 0) {
    device_failed(error);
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
  take_modem_status();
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
  const bool was_empty = m_arrived.empty();
  std::array<std::uint8_t, 256> chunk{};
  while (m_port) {
    const IoResult got = m_port->read_some(chunk);
    m_arrived.insert(m_arrived.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got.count));
    if (got.error != 0) {
      device_failed(got.error);
      break;
    }
    if (got.count < chunk.size()) {
      break;
    }
  }
  if (was_empty && !m_arrived.empty() && !m_delivery_scheduled) {
    schedule_delivery(std::max(m_scheduler->now(), m_next_delivery));
  }
}

void
HostSerialPeer::take_modem_status()
{
  if (!m_port || !m_port->has_modem_lines()) {
    return;
  }
  const ModemStatus status = m_port->modem_status();
  if (status != m_modem_status) {
    m_modem_status = status;
    m_line->set_modem_status(status.cts, status.dsr);
  }
}

void
HostSerialPeer::schedule_delivery(pc::Nanos when)
{
  m_delivery_scheduled = true;
  m_scheduler->schedule_at(when, [this, alive = std::weak_ptr<int>(m_alive)] {
    if (alive.lock()) {
      deliver_next();
    }
  });
}

void
HostSerialPeer::deliver_next()
{
  m_delivery_scheduled = false;
  if (m_arrived.empty()) {
    return;
  }
  const std::uint8_t data = m_arrived.front();
  m_arrived.pop_front();
  // The port receives at the UART's own setting, so the byte is sent in it.
  m_line->deliver(pc::LineByte{ data, m_format });
  // Spaced from this delivery, not from when it was due: a late event must
  // not bring the next byte before the tool could take this one.
  m_next_delivery = m_scheduler->now() + pc::char_time(m_format);
  if (!m_arrived.empty()) {
    schedule_delivery(m_next_delivery);
  }
}

void
HostSerialPeer::device_failed(int error)
{
  if (!m_port) {
    return;
  }
  m_report(m_port->path() + ": " + std::strerror(error) + "; the port is closed");
  m_port.reset();
}

void
HostSerialPeer::shutdown()
{
  flush();
  m_arrived.clear();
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
