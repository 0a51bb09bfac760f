#include "links/network_serial_peer.h"

#include "links/last_byte.h"
#include "links/network_address.h"
#include "pc/host_note.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace links {

namespace {

// Often enough to see a reply within a millisecond; a read per poll is cheap.
constexpr pc::Nanos k_poll_interval = 1 * pc::k_millisecond;
// Beyond the bytes' own line time and the network's round trip: the server
// and the device side are programs that are scheduled too.
constexpr pc::Nanos k_drain_slack = 2 * pc::k_millisecond;
// The longest the set-up's round trip counts for (a server that was slow
// once should not slow every rate change down for long).
constexpr pc::Nanos k_most_round_trip = 200 * pc::k_millisecond;
// Received bytes waiting for the UART beyond this are left with the server
// (its socket fills and holds it back): a second of a line at 38400 bit/s.
constexpr std::size_t k_most_waiting_for_uart = 4 * 1024;
// At shutdown: the longest wait for bytes to be taken and to leave the line.
constexpr auto k_shutdown_patience = std::chrono::milliseconds{ 1'000 };

void
to_standard_error(std::string_view message)
{
  pc::host_note(message);
}

} // namespace

NetworkSerialPeer::NetworkSerialPeer(std::unique_ptr<Rfc2217Client> client)
  : m_client(std::move(client))
{
  const pc::Nanos round_trip = m_client ? static_cast<pc::Nanos>(m_client->round_trip().count()) : 0;
  m_drain_margin = std::min(round_trip, k_most_round_trip) + k_drain_slack;
}

NetworkSerialPeer::~NetworkSerialPeer()
{
  shutdown();
}

void
NetworkSerialPeer::attach(pc::ComLine& line, pc::Scheduler& scheduler)
{
  m_scheduler = &scheduler;
  m_events.attach(scheduler);
  m_delivery.attach(line, scheduler);
  line.set_modem_status(true, true);
  // MCR at power-on: DTR and RTS low, as the host port link has them; a
  // server's own setting (ser2net raises both at its open) would leave a
  // board reset by DTR in another state than on a PC.
  send_in_order({ Outgoing::Kind::modem_lines, {}, {}, false, false });
}

void
NetworkSerialPeer::on_transmit(pc::LineByte byte)
{
  release_last();
  m_last = byte;
}

void
NetworkSerialPeer::release_last()
{
  if (m_last) {
    send_in_order({ Outgoing::Kind::byte, *m_last });
    m_last.reset();
  }
}

pc::Nanos
NetworkSerialPeer::on_transmitter_empty()
{
  if (m_scheduler == nullptr) {
    return 0;
  }
  if (m_last && connected()) {
    // As for a host port, with half a character more for the network.
    const pc::Nanos character = pc::char_time(m_delivery.format());
    hand_over_last_byte(
      *m_scheduler, m_delivery, character, m_line_free_at + character / 2, [this] { poll(); },
      [this, character] {
        const pc::Nanos heard_at = m_scheduler->host_now() + character;
        release_last();
        return heard_at;
      });
  }
  release_last();
  return m_delivery.on_transmitter_empty();
}

void
NetworkSerialPeer::on_line_format(pc::LineFormat format)
{
  release_last();
  m_delivery.set_format(format);
  send_in_order({ Outgoing::Kind::format, {}, format });
}

void
NetworkSerialPeer::on_modem_control(bool dtr, bool rts)
{
  release_last();
  send_in_order({ Outgoing::Kind::modem_lines, {}, {}, dtr, rts });
}

void
NetworkSerialPeer::send_in_order(const Outgoing& item)
{
  m_held.push_back(item);
  release();
}

// Sends what is held, in order, up to a format change whose time has not come.
void
NetworkSerialPeer::release()
{
  if (!m_client) {
    m_held.clear();
    return;
  }
  const pc::Nanos now = m_scheduler->now();
  while (!m_held.empty()) {
    const Outgoing& next = m_held.front();
    switch (next.kind) {
      case Outgoing::Kind::format:
        if (now < format_change_allowed_at()) {
          schedule_release(format_change_allowed_at());
          return;
        }
        m_client->set_format(port_format_of(next.format));
        break;
      case Outgoing::Kind::byte:
        m_client->send_data({ &next.byte.data, 1 });
        m_line_free_at = std::max(now, m_line_free_at) + pc::char_time(next.byte.format);
        break;
      case Outgoing::Kind::modem_lines:
        m_client->set_modem_lines(next.dtr, next.rts);
        break;
    }
    m_held.pop_front();
  }
}

void
NetworkSerialPeer::schedule_release(pc::Nanos when)
{
  if (m_release_scheduled) {
    return;
  }
  m_release_scheduled = true;
  m_events.schedule_at(when, [this] {
    m_release_scheduled = false;
    release();
  });
}

void
NetworkSerialPeer::poll()
{
  if (!connected() || m_scheduler == nullptr || !room_for_arrivals()) {
    return;
  }
  m_client->receive(m_received);
  m_delivery.push(m_received);
  m_received.clear();
}

pc::Nanos
NetworkSerialPeer::poll_interval() const
{
  return k_poll_interval;
}

// Not while the UART's queue is full: the machine would wake for bytes it
// leaves where they are; the next delivery wakes it instead.
int
NetworkSerialPeer::readable_fd() const
{
  return connected() && room_for_arrivals() ? m_client->fd() : -1;
}

bool
NetworkSerialPeer::room_for_arrivals() const
{
  return m_delivery.waiting() < k_most_waiting_for_uart;
}

void
NetworkSerialPeer::shutdown()
{
  release_last(); // it has left the UART
  m_delivery.clear();
  m_held.clear();
  if (!m_client) {
    return;
  }
  // The server may drop what its line has not sent when the connection
  // ends: the last bytes get their line time first.
  if (m_scheduler != nullptr && connected()) {
    const pc::Nanos left = std::clamp<pc::Nanos>(format_change_allowed_at() - m_scheduler->now(), 0,
                                                 std::chrono::nanoseconds(k_shutdown_patience).count());
    std::this_thread::sleep_for(std::chrono::nanoseconds(left));
  }
  m_client->close(std::chrono::steady_clock::now() + k_shutdown_patience);
  m_client.reset();
}

bool
check_network_serial_url(std::string_view url, std::string& error)
{
  return parse_rfc2217_url(url, error).has_value();
}

std::unique_ptr<pc::Peer>
make_network_serial_peer(std::string_view url, std::string& error)
{
  const std::optional<NetworkAddress> address = parse_rfc2217_url(url, error);
  if (!address) {
    error = std::string(url) + ": " + error;
    return nullptr;
  }
  std::string why;
  std::unique_ptr<Rfc2217Client> client = Rfc2217Client::open(*address, port_format_of(pc::LineFormat{}), {},
                                                              Rfc2217Client::Report{ to_standard_error }, why);
  if (!client) {
    error = rfc2217_url(*address) + ": " + why;
    return nullptr;
  }
  return std::make_unique<NetworkSerialPeer>(std::move(client));
}

} // namespace links
