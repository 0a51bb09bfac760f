// Peers for tests and benchmarks, not part of the PC: one that records what
// the UART sent and sends bytes at given times, and one with nothing on the
// far end of the cable.
#pragma once

#include "pc/owned_events.h"
#include "pc/peer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// A byte seen on the line, with when its last stop bit ended.
struct TimedLineByte
{
  Nanos at = 0;
  LineByte byte{};
};

class ScriptedPeer final : public Peer
{
public:
  // Modem status it drives: CTS and DSR active unless told otherwise.
  explicit ScriptedPeer(bool cts = true, bool dsr = true);

  // Sends `data` so that it arrives at `at`, in `format`. May be called
  // before or after the peer is wired; times in the past arrive at once.
  void send_at(Nanos at, std::uint8_t data, LineFormat format = line_format(38'400));
  // Sends bytes back to back from `start`, each one character time after the last.
  void send_text_at(Nanos start, const std::string& text, LineFormat format = line_format(38'400));
  // Changes the modem status lines now (or when wired).
  void set_modem_lines(bool cts, bool dsr);

  // Everything the UART sent, in order.
  const std::vector<TimedLineByte>& received() const { return m_received; }
  // The data bytes of received(), as a string.
  std::string received_text() const;
  // The line settings and DTR/RTS changes the UART announced.
  const std::vector<LineFormat>& formats() const { return m_formats; }
  bool dtr() const { return m_dtr; }
  bool rts() const { return m_rts; }
  bool shut_down() const { return m_shut_down; }

  void attach(ComLine& line, Scheduler& scheduler) override;
  void on_transmit(LineByte byte) override;
  void on_line_format(LineFormat format) override { m_formats.push_back(format); }
  void on_modem_control(bool dtr, bool rts) override
  {
    m_dtr = dtr;
    m_rts = rts;
  }
  void shutdown() override { m_shut_down = true; }

private:
  void schedule(TimedLineByte byte);

  ComLine* m_line = nullptr;
  Scheduler* m_scheduler = nullptr;
  bool m_cts;
  bool m_dsr;
  bool m_dtr = false;
  bool m_rts = false;
  bool m_shut_down = false;
  std::vector<TimedLineByte> m_pending; // sent before wiring
  std::vector<TimedLineByte> m_received;
  std::vector<LineFormat> m_formats;
  OwnedEvents m_events; // the bytes on their way go with the peer
};

// Nothing plugged in: what the UART sends is lost, nothing arrives, and
// the modem status lines stay inactive.
class NullPeer final : public Peer
{
public:
  void attach(ComLine&, Scheduler&) override {}
  void on_transmit(LineByte) override {}
};

} // namespace pc
