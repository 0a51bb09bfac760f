// A COM port's cable plugged into a network serial server (RFC 2217): the
// UART's setting becomes the server's port's, its DTR and RTS the port's
// lines, and bytes cross both ways, received ones paced as off a line.
#pragma once

#include "links/paced_delivery.h"
#include "links/port_format.h"
#include "links/rfc2217_client.h"
#include "pc/owned_events.h"
#include "pc/peer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace links {

class NetworkSerialPeer final : public pc::Peer
{
public:
  // Precondition: `client` has set up its session at the UART's reset
  // format (9600 bit/s, 8N1); trouble during the run is told through its
  // report. The peer owns it and closes it at shutdown() or destruction,
  // whichever comes first.
  explicit NetworkSerialPeer(std::unique_ptr<Rfc2217Client> client);
  ~NetworkSerialPeer() override;
  NetworkSerialPeer(const NetworkSerialPeer&) = delete;
  NetworkSerialPeer& operator=(const NetworkSerialPeer&) = delete;

  // CTS and DSR read active: the link does not carry the server's modem
  // status. Sets the server's DTR and RTS low, as MCR is at power-on.
  void attach(pc::ComLine& line, pc::Scheduler& scheduler) override;
  // Sends the byte before it (it has just left the UART), unless a format
  // change is waiting: then it follows that change. The newest byte waits
  // for the next one, or for the transmitter to go empty.
  void on_transmit(pc::LineByte byte) override;
  // Rests until the server's line can have sent the bytes before the last,
  // and half a character more, takes what has come, and only then sends
  // the last byte (see HostSerialPeer). Returns when the last byte taken
  // reaches the UART.
  pc::Nanos on_transmitter_empty() override;
  // Sets the server's port to the UART's rate and frame. The server applies
  // a setting at once, even to bytes still waiting for its line, so the
  // change waits until the bytes sent before it have had their line time,
  // plus the set-up's round trip and a margin for the network; what the
  // UART sends meanwhile follows it.
  void on_line_format(pc::LineFormat format) override;
  // DTR and RTS, in order with the bytes and format changes around them.
  void on_modem_control(bool dtr, bool rts) override;
  // Takes what the server sent into the queue for the UART, one byte per
  // character time of its current format (see PacedDelivery), a bounded
  // amount per poll; while that queue holds some seconds' worth, nothing
  // more is read (the server is held back as by a slow line). When the
  // connection is lost or given up (see Rfc2217Client::receive) the line
  // goes dead: it is reported, bytes from the UART are lost, nothing more
  // arrives.
  void poll() override;
  pc::Nanos poll_interval() const override;
  // The socket while the connection lasts and the UART's queue has room, -1 otherwise.
  int readable_fd() const override;
  // Lets what is waiting leave (within bounds), then closes the connection.
  // Received bytes still queued, and changes still waiting, are dropped.
  void shutdown() override;

  bool connected() const { return m_client && m_client->is_open(); }
  // Bytes can still come while the connection lasts or some wait for the UART;
  // once the line is dead and they are in, nothing more will.
  bool open_to_outside() const override { return connected() || m_delivery.waiting() > 0; }
  // Received bytes waiting for their turn to reach the UART.
  std::size_t waiting_for_uart() const { return m_delivery.waiting(); }
  // The earliest time a format change may go to the server.
  pc::Nanos format_change_allowed_at() const { return m_line_free_at + m_drain_margin; }

private:
  struct Outgoing
  {
    enum class Kind : std::uint8_t
    {
      byte,
      format,
      modem_lines,
    };
    Kind kind = Kind::byte;
    pc::LineByte byte{};
    pc::LineFormat format{};
    bool dtr = false;
    bool rts = false;
  };

  void send_in_order(const Outgoing& item);
  void release_last();
  bool room_for_arrivals() const;
  void release();
  void schedule_release(pc::Nanos when);

  std::unique_ptr<Rfc2217Client> m_client;
  pc::Scheduler* m_scheduler = nullptr;
  PacedDelivery m_delivery;
  std::deque<Outgoing> m_held;        // behind a format change that waits for the line
  std::optional<pc::LineByte> m_last; // the newest byte from the UART, not yet sent
  bool m_release_scheduled = false;
  // When the server's line has sent every byte given to it, by their line
  // times from when each left here.
  pc::Nanos m_line_free_at = 0;
  pc::Nanos m_drain_margin = 0;
  std::vector<std::uint8_t> m_received;
  pc::OwnedEvents m_events; // cancelled when the peer goes
};

// The check for the machine's set-up: is `url` an rfc2217://HOST:PORT?
// false with `error` saying what is wrong. Acquires nothing.
bool check_network_serial_url(std::string_view url, std::string& error);

// The factory for the machine's set-up: a peer on the server at `url`
// (rfc2217://HOST:PORT), or nullptr and `error` = "<url>: <the reason>"
// when it cannot be reached or will not serve (refused, no answer, no RFC
// 2217, its own error text); the COM port then stays absent.
std::unique_ptr<pc::Peer> make_network_serial_peer(std::string_view url, std::string& error);

} // namespace links
