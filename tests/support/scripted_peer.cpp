/*
 * Plays the far end of a COM line from a script. Bytes to send are given with their arrival times;
 * until `attach` supplies the line and scheduler they wait in `m_pending`, and `attach` then
 * pushes the current CTS/DSR state and schedules each waiting byte. Bytes after that are scheduled
 * at once. Bytes the PC transmits come in through `on_transmit`, stamped with the scheduler's
 * time, and `received_text` reads them back as characters.
 */
#include "tests/support/scripted_peer.h"

namespace pc {

ScriptedPeer::ScriptedPeer(bool cts, bool dsr)
  : m_cts(cts)
  , m_dsr(dsr)
{
}

void
ScriptedPeer::attach(ComLine& line, Scheduler& scheduler)
{
  m_line = &line;
  m_scheduler = &scheduler;
  // The event set is bound to the scheduler before any byte is scheduled, since `schedule` goes
  // through `m_events`.
  m_events.attach(scheduler);
  m_line->set_modem_status(m_cts, m_dsr);
  for (const TimedLineByte& byte : m_pending) {
    schedule(byte);
  }
  m_pending.clear();
}

void
ScriptedPeer::schedule(TimedLineByte byte)
{
  m_events.schedule_at(byte.at, [this, b = byte.byte] { m_line->deliver(b); });
}

void
ScriptedPeer::send_at(Nanos at, std::uint8_t data, LineFormat format)
{
  const TimedLineByte byte{ at, LineByte{ data, format } };
  if (m_line == nullptr) {
    m_pending.push_back(byte);
  } else {
    schedule(byte);
  }
}

void
ScriptedPeer::send_text_at(Nanos start, const std::string& text, LineFormat format)
{
  Nanos at = start;
  for (char c : text) {
    send_at(at, static_cast<std::uint8_t>(c), format);
    // Each byte starts one character time after the last, so the text arrives back to back, e.g.
    // three bytes at start, start + t and start + 2t.
    at += char_time(format);
  }
}

void
ScriptedPeer::set_modem_lines(bool cts, bool dsr)
{
  m_cts = cts;
  m_dsr = dsr;
  if (m_line != nullptr) {
    m_line->set_modem_status(cts, dsr);
  }
}

void
ScriptedPeer::on_transmit(LineByte byte)
{
  // Reads the clock through `m_scheduler`, so this needs `attach` to have run first.
  m_received.push_back(TimedLineByte{ m_scheduler->now(), byte });
}

std::string
ScriptedPeer::received_text() const
{
  std::string text;
  for (const TimedLineByte& b : m_received) {
    text += static_cast<char>(b.byte.data);
  }
  return text;
}

} // namespace pc
