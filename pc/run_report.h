// The run's outcome as data (TAVISRO_REPORT): one JSON object, written when
// the run ends, whatever the ending.
//
// Everything in it is what the PC itself saw: the tool's command line, the
// COM port whose UART the tool programmed (or, when it programmed none, the
// first one whose BIOS word it read), the bytes on that port's line, the
// exit status and a Ctrl-Break's signal. The tool is not asked:
// it stays the same program on our PC and on DOS.
//
// On the line: the rate search is every byte sent from the first one until
// the device's "load..." has arrived (the rates tried are those bytes'
// rates; the rate answered at is the rate of the bytes that brought
// "load..."). Then come the frames ('!' and 20 bytes). A frame's answer is
// read from what the tool sends next: the same block again is a resend
// ('E'), unless the last answer byte that came was 'b'; an earlier block is
// a bank restart ('b'); a later block or the end marker ('.') means the
// frame was taken. Every byte received from the first frame to the end
// marker that was not a frame's answer is counted as shown, not taken.
#pragma once

#include "pc/line.h"
#include "pc/time.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc {

struct ReportSetup
{
  std::string path;                    // TAVISRO_REPORT; empty: no report
  std::array<std::string, 4> wired_to; // TAVISRO_COMn as written; empty: no card
  std::vector<std::string> arguments;  // the tool's, after its name
  bool real_clock = false;
};

class RunReport
{
public:
  explicit RunReport(ReportSetup setup);

  // The tool read the BIOS word of COM `com` (1..4): the first such word is
  // the port it looks for, unless it programs another port's UART.
  void port_looked_up(int com);
  // The tool wrote to the UART of COM `com`: the first one is its port.
  void port_programmed(int com);
  // A byte on COM `com`'s line at `at`: sent by the PC (`transmit`), or
  // received (`heard` is what the UART made of it).
  void line_byte(int com, bool transmit, LineByte byte, std::uint8_t heard, Nanos at);

  // The report of a run that ended at `end` with `status`; `break_signal`
  // is the host signal that pressed Ctrl-Break (0: none).
  std::string json(int status, int break_signal, Nanos end) const;
  const std::string& path() const { return m_setup.path; }

private:
  enum class Answer
  {
    taken,
    resend,
    restart,
  };
  void frame_byte(std::uint8_t byte, Nanos at);
  void answer_last_frame(Answer answer);
  bool transferring() const { return m_first_frame.has_value(); }

  ReportSetup m_setup;
  int m_com = 0;
  bool m_programmed = false;

  // Phases: when each began.
  std::optional<Nanos> m_first_sent;
  std::optional<Nanos> m_loader_ready;
  std::optional<Nanos> m_first_frame;
  std::optional<Nanos> m_end_marker;

  // The rate search.
  std::vector<std::uint32_t> m_rates_tried;
  std::uint32_t m_rate_answered = 0;
  std::string m_heard_tail; // the last bytes heard, to find "load..."

  // The frames.
  std::array<std::uint8_t, 21> m_frame{};
  unsigned m_frame_fill = 0;    // bytes of the frame being sent; 0: between frames
  bool m_frame_pending = false; // the last whole frame awaits its answer
  std::uint16_t m_pending_address = 0;
  bool m_pending_empty = false;
  std::uint8_t m_last_answer_byte = 0; // the last '?', 'E' or 'b' received since that frame
  std::uint64_t m_frames = 0;
  std::uint64_t m_resends = 0;
  std::uint64_t m_restarts = 0;
  std::uint64_t m_answers = 0;
  std::uint64_t m_received_in_transfer = 0;
  std::bitset<4096> m_blocks; // non-empty blocks the device took
};

} // namespace pc
