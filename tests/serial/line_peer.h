// A peer for the driver's tests: sends byte streams at chosen rates and
// times, keeps what the PC transmits, and drives CTS and DSR.
#pragma once

#include "pc/line.h"
#include "pc/owned_events.h"
#include "pc/peer.h"
#include "pc/scheduler.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace serial_test {

class LinePeer : public pc::Peer
{
public:
  void attach(pc::ComLine& line, pc::Scheduler& scheduler) override
  {
    m_line = &line;
    m_scheduler = &scheduler;
    m_events.attach(scheduler);
  }
  void on_transmit(pc::LineByte byte) override { transmitted.push_back(byte); }
  void on_modem_control(bool dtr_on, bool rts_on) override
  {
    dtr = dtr_on;
    rts = rts_on;
  }

  // Sends `bytes` back to back in `format`, the first one's stop bit ending
  // one character time after `start` (or after now when the line is idle).
  // Returns when the last one will have arrived.
  pc::Nanos send(const std::vector<std::uint8_t>& bytes, pc::LineFormat format)
  {
    const pc::Nanos gap = pc::char_time(format);
    pc::Nanos at = std::max(m_scheduler->now(), m_line_free);
    for (const std::uint8_t b : bytes) {
      at += gap;
      m_events.schedule_at(at, [this, b, format] { m_line->deliver(pc::LineByte{ b, format }); });
    }
    m_line_free = at;
    return at;
  }

  void set_modem_status(bool cts, bool dsr) { m_line->set_modem_status(cts, dsr); }

  std::vector<pc::LineByte> transmitted;
  bool dtr = false;
  bool rts = false;

private:
  pc::ComLine* m_line = nullptr;
  pc::Scheduler* m_scheduler = nullptr;
  pc::Nanos m_line_free = 0;
  pc::OwnedEvents m_events; // the bytes on their way go with the peer
};

} // namespace serial_test
