/*
 * Turns the port events the machine reports into the run report's JSON. port_looked_up and
 * port_programmed settle which COM port is watched. line_byte then sorts each byte on that port
 * into the start, rate search, switch and transfer phases, and hands the PC's transfer bytes to
 * frame_byte. frame_byte cuts them into 21-byte frames and settles each frame's answer through
 * answer_last_frame once the next frame or the end marker arrives. json only reads this state, so
 * it can be called at any point, and it maps the exit status to an ending code and sentence.
 */
#include "pc/run_report.h"

#include "pc/output_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifndef TAVISRO_VERSION
#define TAVISRO_VERSION "unknown"
#endif

namespace pc {

namespace {

// The greeting that ends the rate search; its length without the terminating NUL (7) is the size
// of the window kept in m_heard_tail.
constexpr char k_loader_ready[] = "load...";
constexpr std::uint8_t k_frame_start = '!';
constexpr std::uint8_t k_end_marker = '.';
constexpr std::size_t k_frame_size = 21; // '!', bank, address high and low, 16 data, sum
// Data bytes per frame, and the unit of m_blocks: a frame's block index is its address / 16.
constexpr unsigned k_block_size = 16;

// The tool's statuses, as its README lists them.
constexpr int k_complete = 0;
// Escape and Ctrl-Break both end with this status; json tells them apart only by whether a break
// signal was passed.
constexpr int k_aborted = 1;
constexpr int k_no_device = 2;
constexpr int k_file = 3;
constexpr int k_usage_port = 99;
constexpr int k_pc_fault = 125;

// Length of the UTF-8 sequence at `s` (1 to 4), or 0 when it is not one.
std::size_t
utf8_length(const unsigned char* s, std::size_t left)
{
  std::size_t length = 0;
  // Printable ASCII is a one-byte sequence; json_string has already escaped the control bytes
  // among them.
  if (s[0] < 0x80) {
    return 1;
  }
  // 0xC0 and 0xC1 can only start overlong encodings and lead bytes above 0xF4 would pass U+10FFFF,
  // so both are refused; continuation bytes 0x80..0xBF match no branch and also give 0.
  if ((s[0] & 0xE0) == 0xC0 && s[0] >= 0xC2) {
    length = 2;
  } else if ((s[0] & 0xF0) == 0xE0) {
    length = 3;
  } else if ((s[0] & 0xF8) == 0xF0 && s[0] <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the check comes before the loop so
  // nothing past `left` is read.
  if (length > left) {
    return 0;
  }
  // Example: C3 A9 gives 2 because A9 has the 10xxxxxx form; C3 41 fails that test and gives 0.
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD.
std::string
json_string(const std::string& text)
{
  std::string out = "\"";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = s[i];
    // Only these two need a backslash; other printable ASCII and valid UTF-8 sequences are copied
    // unchanged.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (const std::size_t length = utf8_length(s + i, text.size() - i); length == 0) {
      out += "\\ufffd";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  out += '"';
  return out;
}

std::string
json_seconds(std::optional<Nanos> from, std::optional<Nanos> to)
{
  // A phase that never began, or whose end is unknown, is null rather than zero.
  if (!from || !to) {
    return "null";
  }
  char text[32];
  // Seconds with six decimals: from 0 to one and a half k_second gives 1.500000.
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(*to - *from) / static_cast<double>(k_second));
  return text;
}

std::string
json_number(std::uint64_t value)
{
  return std::to_string(value);
}

// "signal 15 (SIGTERM)"; without the name for a number that has none.
std::string
signal_words(int number)
{
  // sigabbrev_np (glibc) gives the name without its SIG prefix, or null when the number has none.
  const char* name = sigabbrev_np(number);
  return "signal " + std::to_string(number) + (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

// How the run ended: a short code for programs and a sentence for people.
struct Ending
{
  const char* code;
  std::string words;
};

} // namespace

RunReport::RunReport(ReportSetup setup)
  : m_setup(std::move(setup))
{
}

void
RunReport::port_looked_up(int com)
{
  // Only the first lookup counts, and only while no port is known; a later port_programmed still
  // replaces it.
  if (m_com == 0) {
    m_com = com;
  }
}

void
RunReport::port_programmed(int com)
{
  // The first programmed port overrides any earlier lookup; programming other ports afterwards
  // changes nothing.
  if (!m_programmed) {
    m_programmed = true;
    m_com = com;
  }
}

void
RunReport::line_byte(int com, bool transmit, LineByte byte, std::uint8_t heard, Nanos at)
{
  // Only the chosen port is reported: bytes on other ports, and every byte while no port is chosen
  // (m_com 0), are dropped.
  if (com != m_com) {
    return;
  }
  if (transmit) {
    // The first byte the PC sends starts the rate search phase.
    if (!m_first_sent) {
      m_first_sent = at;
    }
    if (!m_loader_ready) {
      const std::uint32_t rate = bit_rate(byte.format);
      // Consecutive bytes at one rate are one try: sending at 9600, 9600, then 19200 records
      // [9600, 19200], and going back to 9600 later adds it again.
      if (m_rates_tried.empty() || m_rates_tried.back() != rate) {
        m_rates_tried.push_back(rate);
      }
      return;
    }
    // After the end marker the PC's bytes are no longer read as frames.
    if (!m_end_marker) {
      frame_byte(byte.data, at);
    }
    return;
  }
  if (!m_loader_ready) {
    if (!m_first_sent) {
      return; // nothing asked yet
    }
    // A sliding window over the last 7 bytes heard; when it equals "load..." the search ends, and
    // the rate of the byte that completed it is the rate answered at.
    m_heard_tail += static_cast<char>(heard);
    if (m_heard_tail.size() > sizeof k_loader_ready - 1) {
      m_heard_tail.erase(0, m_heard_tail.size() - (sizeof k_loader_ready - 1));
    }
    if (m_heard_tail == k_loader_ready) {
      m_loader_ready = at;
      m_rate_answered = bit_rate(byte.format);
    }
    return;
  }
  // From the first frame to the end marker every received byte is counted, and answer bytes are
  // kept so frame_byte can tell a resend from a bank restart.
  if (transferring() && !m_end_marker) {
    ++m_received_in_transfer;
    if (heard == '?' || heard == 'E' || heard == 'b') {
      m_last_answer_byte = heard;
    }
  }
}

void
RunReport::frame_byte(std::uint8_t byte, Nanos at)
{
  // Between frames only '!' and the end marker matter; any other byte sent there is ignored, and
  // so is a '.' before the first frame.
  if (m_frame_fill == 0) {
    if (byte == k_frame_start) {
      if (!m_first_frame) {
        m_first_frame = at;
      }
      m_frame[m_frame_fill++] = byte;
    } else if (byte == k_end_marker && transferring()) {
      answer_last_frame(Answer::taken);
      m_end_marker = at;
    }
    return;
  }
  m_frame[m_frame_fill++] = byte;
  if (m_frame_fill < k_frame_size) {
    return;
  }
  // Reset before the frame is read, so the next byte sent starts a new frame.
  m_frame_fill = 0;
  // Example: bank 0x01, high 0x12 and low 0x30 give address 0x9230 (bank bit on top, 7 bits of the
  // high byte, then the low byte), which is block 0x923, in the upper half of m_blocks.
  const auto address = static_cast<std::uint16_t>(((m_frame[1] & 1u) << 15) | ((m_frame[2] & 0x7Fu) << 8) | m_frame[3]);
  // The previous frame's answer is read from this one: the same address again is a resend unless
  // the last answer byte was 'b', a lower address is a bank restart, and a higher one means it was
  // taken.
  if (m_frame_pending) {
    if (address == m_pending_address) {
      answer_last_frame(m_last_answer_byte == 'b' ? Answer::restart : Answer::resend);
    } else {
      answer_last_frame(address < m_pending_address ? Answer::restart : Answer::taken);
    }
  }
  // A block whose 16 data bytes are all 0xFF counts as empty: it is sent and answered, but never
  // marked in m_blocks.
  bool empty = true;
  for (std::size_t i = 4; i < 4 + k_block_size; ++i) {
    empty = empty && m_frame[i] == 0xFF;
  }
  ++m_frames;
  m_frame_pending = true;
  m_pending_address = address;
  m_pending_empty = empty;
  // Cleared so that only answer bytes arriving after this frame decide its fate.
  m_last_answer_byte = 0;
}

void
RunReport::answer_last_frame(Answer answer)
{
  // A frame is answered only once; a second call, such as the end marker after an already answered
  // frame, changes nothing.
  if (!m_frame_pending) {
    return;
  }
  m_frame_pending = false;
  ++m_answers;
  switch (answer) {
    case Answer::taken:
      if (!m_pending_empty) {
        m_blocks.set(m_pending_address / k_block_size);
      }
      break;
    case Answer::resend:
      ++m_resends;
      break;
    case Answer::restart:
      ++m_restarts;
      // The device erased the bank: its blocks count again as they come.
      for (std::size_t b = 0; b < m_blocks.size() / 2; ++b) {
        // Clears the half of m_blocks that holds the pending frame's bank: with bit 15 set that is
        // blocks 2048..4095, otherwise blocks 0..2047.
        m_blocks.reset((m_pending_address & 0x8000u) != 0 ? m_blocks.size() / 2 + b : b);
      }
      break;
  }
}

std::string
RunReport::json(int status, int break_signal, Nanos end) const
{
  // A status that matches none of the cases below stays "other".
  Ending ending{ "other", "ended with status " + std::to_string(status) };
  int signal = 0;
  if (status == k_complete) {
    ending = { "complete", "download complete" };
  } else if (status == k_aborted && break_signal != 0) {
    signal = break_signal;
    ending = { "break", "aborted by Ctrl-Break: " + signal_words(break_signal) + " from the host" };
  } else if (status == k_aborted) {
    ending = { "escape", "aborted by the user with Escape" };
  } else if (status == k_no_device) {
    ending = { "not-responding", "the device did not answer at any rate" };
  } else if (status == k_file) {
    ending = { "file", "the HEX file could not be read or is invalid" };
  } else if (status == k_usage_port && m_setup.arguments.size() > 2) {
    ending = { "usage", "more than two arguments" };
  } else if (status == k_usage_port) {
    ending = { "no-port",
               m_com != 0 ? "no serial port at COM" + std::to_string(m_com) : "no serial port at that number" };
  } else if (status == k_pc_fault) {
    ending = { "pc", "the PC could not go on (standard error says why)" };
  } else if (status > 128 && status < 128 + 65) {
    signal = status - 128;
    ending = { "signal", "ended by " + signal_words(signal) };
  }

  std::string arguments = "[";
  for (std::size_t i = 0; i < m_setup.arguments.size(); ++i) {
    arguments += (i == 0 ? "" : ", ") + json_string(m_setup.arguments[i]);
  }
  arguments += "]";
  std::string rates = "[";
  for (std::size_t i = 0; i < m_rates_tried.size(); ++i) {
    rates += (i == 0 ? "" : ", ") + std::to_string(m_rates_tried[i]);
  }
  rates += "]";
  // Only COM1..COM4 have a wired_to entry; m_com 0 (no port seen) gives null for both com and
  // wired_to.
  const bool has_port = m_com >= 1 && m_com <= 4;
  const std::string wired = has_port && !m_setup.wired_to[static_cast<std::size_t>(m_com - 1)].empty()
                              ? json_string(m_setup.wired_to[static_cast<std::size_t>(m_com - 1)])
                              : "null";
  const std::optional<Nanos> ended = end;
  // The start phase is measured from time zero.
  const std::optional<Nanos> zero = Nanos{ 0 };
  // Each phase runs until the next one begins, or until the end.
  const auto until = [&](std::optional<Nanos> next) { return next ? next : ended; };

  std::string j = k_report_header;
  j += "  \"version\": " + json_string(TAVISRO_VERSION) + ",\n";
  j += "  \"status\": " + std::to_string(status) + ",\n";
  j += "  \"ending\": " + json_string(ending.code) + ",\n";
  j += "  \"ending_text\": " + json_string(ending.words) + ",\n";
  j += "  \"signal\": " + (signal != 0 ? std::to_string(signal) : std::string("null")) + ",\n";
  j += "  \"arguments\": " + arguments + ",\n";
  j += "  \"com\": " + (has_port ? std::to_string(m_com) : std::string("null")) + ",\n";
  j += "  \"wired_to\": " + wired + ",\n";
  j += "  \"clock\": " + json_string(m_setup.real_clock ? "real" : "virtual") + ",\n";
  j += "  \"rates_tried\": " + rates + ",\n";
  j += "  \"rate_answered\": " + (m_loader_ready ? std::to_string(m_rate_answered) : std::string("null")) + ",\n";
  // Given only once the end marker has come, as the same count of taken blocks; before that it is
  // null.
  j += "  \"blocks_in_image\": " + (m_end_marker ? json_number(m_blocks.count()) : std::string("null")) + ",\n";
  j += "  \"blocks_taken\": " + json_number(m_blocks.count()) + ",\n";
  j += "  \"frames_sent\": " + json_number(m_frames) + ",\n";
  j += "  \"resends\": " + json_number(m_resends) + ",\n";
  j += "  \"bank_restarts\": " + json_number(m_restarts) + ",\n";
  // Received bytes beyond one per answered frame; std::min keeps the unsigned subtraction from
  // wrapping when answers outnumber them.
  j += "  \"bytes_not_taken\": " + json_number(m_received_in_transfer - std::min(m_received_in_transfer, m_answers)) +
       ",\n";
  j += "  \"seconds\": {\n";
  // A phase that never started is null, so a run that stops mid-search reports search up to the
  // end and null for switch, transfer and finish.
  j += "    \"start\": " + json_seconds(zero, until(m_first_sent)) + ",\n";
  j += "    \"search\": " + json_seconds(m_first_sent, until(m_loader_ready)) + ",\n";
  j += "    \"switch\": " + json_seconds(m_loader_ready, until(m_first_frame)) + ",\n";
  j += "    \"transfer\": " + json_seconds(m_first_frame, until(m_end_marker)) + ",\n";
  j += "    \"finish\": " + json_seconds(m_end_marker, ended) + ",\n";
  j += "    \"total\": " + json_seconds(zero, ended) + "\n";
  j += "  }\n}\n";
  return j;
}

} // namespace pc
