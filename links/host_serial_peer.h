// A COM port's cable plugged into a host serial device: the UART's setting
// becomes the port's, its DTR and RTS drive the port's lines, the port's CTS
// and DSR come back as modem status, and bytes cross both ways.
#pragma once

#include "links/host_serial_port.h"
#include "links/paced_delivery.h"
#include "pc/peer.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace links {

class HostSerialPeer final : public pc::Peer
{
public:
  // Where trouble during the run is told (a rate the port refuses, a device
  // that went away, output that stalled, a slow latency timer), once per
  // kind; by default the host's standard error.
  using Report = std::function<void(std::string_view message)>;

  // Precondition: `port` is open. The peer owns it and gives it back at
  // shutdown() or destruction, whichever comes first.
  explicit HostSerialPeer(std::unique_ptr<HostSerialPort> port, Report report = {});
  ~HostSerialPeer() override;
  HostSerialPeer(const HostSerialPeer&) = delete;
  HostSerialPeer& operator=(const HostSerialPeer&) = delete;

  // Sets the port to the UART's reset state until the machine tells
  // another: DTR and RTS low (MCR 0), the reset format; takes the modem
  // status read at the open to the UART. After the first format it tunes the
  // adapter's latency timer, and reports when it cannot.
  void attach(pc::ComLine& line, pc::Scheduler& scheduler) override;
  // The byte has just left the UART. A byte that starts after a quiet line
  // waits until the host's clock has reached its start, so the device sees
  // it no sooner than the PC sent it; it and the bytes that follow it back
  // to back are held and written together (the port keeps their pace
  // itself) when the transmitter empties, when the machine rests, at a poll
  // once the first is a little overdue, or before the port's setting changes.
  void on_transmit(pc::LineByte byte) override;
  // Sets the port's rate and frame to the UART's. A refused setting, or one
  // the driver made into another (a rounded rate, a dropped parity), is
  // reported, never passed over.
  // Writes the held bytes but the last, rests until the far end can have
  // heard them (at the port's pace), takes what has come, and only then
  // writes the last byte: whatever came before it was sent before the far
  // end could have heard it, so none of it answers it, however late the host
  // let the PC run. Half a character after the far end can have heard the
  // last byte it looks again, if the host lets it look then: what has come
  // began before that byte did. Returns when the last byte taken reaches
  // the UART.
  pc::Nanos on_transmitter_empty() override;
  void on_line_format(pc::LineFormat format) override;
  void on_modem_control(bool dtr, bool rts) override;
  // Samples the port's CTS and DSR for the UART, unless a sample is a few
  // milliseconds fresh: a tool spinning on MSR costs at most one system call
  // (a USB round trip) per few milliseconds.
  void on_modem_status_read() override;
  // Takes what the port has received into the queue. Queued bytes reach the
  // UART one per character time of its current format on the machine's
  // clock, through scheduled events: its one-byte receive buffer loses
  // nothing while the tool keeps up, whenever the host lets the PC run. The
  // modem lines are sampled here only while the UART interrupts on their
  // change, and then at a low fixed rate; never once per poll.
  void poll() override;
  pc::Nanos poll_interval() const override;
  // The port's descriptor while it is open.
  int readable_fd() const override;
  // While the port is open; a device that failed (hung up, unplugged) is closed.
  bool open_to_outside() const override { return m_port != nullptr; }
  // Writes the bytes held back.
  void flush() override;
  // Lets queued output leave, then restores and closes the port. Bytes still
  // queued for the UART are dropped: the tool has ended.
  void shutdown() override;

  // Received bytes waiting for their turn to reach the UART.
  std::size_t waiting_for_uart() const { return m_delivery.waiting(); }
  // Bytes from the UART the port could not take (stalled or failed).
  std::uint64_t lost_transmit_bytes() const { return m_lost_transmit; }
  // Bytes from the UART not yet written to the port.
  std::size_t held_for_port() const { return m_held.size(); }

private:
  void apply_format(pc::LineFormat format);
  void take_arrivals();
  void sample_modem_status();
  void drive_modem_lines(bool dtr, bool rts);
  void device_failed(int error);

  std::unique_ptr<HostSerialPort> m_port;
  Report m_report;
  pc::ComLine* m_line = nullptr;
  pc::Scheduler* m_scheduler = nullptr;
  ModemStatus m_modem_status{};
  pc::Nanos m_modem_status_at = 0; // when it was sampled
  PacedDelivery m_delivery;
  std::vector<std::uint8_t> m_held; // sent by the UART, not yet written
  pc::Nanos m_held_since = 0;       // when the first held byte started on the line
  // When the last byte from the UART ended; long before power-on at first.
  pc::Nanos m_line_free_at = std::numeric_limits<pc::Nanos>::min() / 2;
  // When the port has sent all it was given, at its own pace, on the
  // machine's scale.
  pc::Nanos m_port_free_at = 0;
  std::uint64_t m_lost_transmit = 0;
  bool m_stall_reported = false;
  bool m_latency_looked_at = false;
  bool m_lines_failure_reported = false;
};

// The factory for the machine's set-up: a peer on the host serial device at
// `path`, or nullptr and `error` = "<path>: <the system's text>" when the
// port cannot be opened (missing, busy, no permission, not a terminal), with
// a second line "hint: ..." for the usual causes; the COM port then stays
// absent.
std::unique_ptr<pc::Peer> make_host_serial_peer(std::string_view path, std::string& error);

} // namespace links
