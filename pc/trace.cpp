/*
 * Formats bus and COM-line events and state snapshots as fixed-width text lines, and sends each
 * entry to an in-memory list, an open file, or both. Trace keeps m_enabled equal to "recording or
 * a file is open"; set_recording, adopt_file, close_file and write_failed each restore that rule,
 * so callers can test enabled() before building an entry. File output goes through write_line, and
 * the first failed write or close is reported once by write_failed, which drops the file and
 * leaves only in-memory recording. State lines go to the file only, and text() rebuilds recorded
 * entries with the same formatter the file uses.
 */
#include "pc/trace.h"

#include "pc/host_note.h"
#include "pc/output_files.h"

#include <cerrno>
#include <cstring>

namespace pc {

namespace {

std::string
frame_name(LineFormat f)
{
  static constexpr char k_parity[] = { 'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S' };
  // The parity field is bits 3..5 of the frame byte. When its low bit is clear the letter is 'N',
  // so only odd indexes reach the table. For example, frame 0x1B gives (0x1B >> 3) & 7 = 3, which
  // is odd, so k_parity[3] is used.
  const unsigned parity = (f.frame >> 3) & 7u;
  std::string name;
  name += static_cast<char>('0' + data_bits(f));
  name += (parity & 1u) != 0 ? k_parity[parity] : 'N';
  // Bit 2 of the frame selects two stop bits.
  name += (f.frame & 0x04u) != 0 ? '2' : '1';
  return name;
}

} // namespace

std::string
format_trace_entry(const TraceEntry& e)
{
  char line[96];
  switch (e.kind) {
    case TraceEntry::Kind::port_in:
    case TraceEntry::Kind::port_out:
      // The time is zero-padded to 12 digits so that lines align, with the port as four hex digits
      // and the value as two.
      std::snprintf(line, sizeof line, "%012lld %-3s %04X %02X", static_cast<long long>(e.time),
                    e.kind == TraceEntry::Kind::port_in ? "in" : "out", e.port, e.value);
      break;
    default:
      // For line entries `port` holds the COM number, and the rate and frame name come from the
      // sender's format, not the receiver's.
      std::snprintf(line, sizeof line, "%012lld %s COM%u %u %s %02X", static_cast<long long>(e.time),
                    e.kind == TraceEntry::Kind::line_transmit ? "tx" : "rx", e.port, bit_rate(e.format),
                    frame_name(e.format).c_str(), e.value);
      break;
  }
  return line;
}

std::string
format_state_line(Nanos time, const char* moment, const std::vector<ComPortState>& ports)
{
  char head[64];
  std::snprintf(head, sizeof head, "%012lld state %s", static_cast<long long>(time), moment);
  std::string line = head;
  for (const ComPortState& p : ports) {
    char part[96];
    // Each fitted port is appended to the same line, with the mask shown as 1 or 0.
    std::snprintf(part, sizeof part, " COM%d vector %02X=%04X:%04X imr-bit=%d ier=%02X mcr=%02X", p.com, p.vector,
                  p.handler.segment, p.handler.offset, p.masked ? 1 : 0, p.ier, p.mcr);
    line += part;
  }
  return line;
}

Trace::~Trace()
{
  close_file();
}

void
Trace::set_recording(bool on)
{
  m_recording = on;
  m_enabled = m_recording || m_file != nullptr;
}

bool
Trace::open_file(const std::string& path, std::string& why)
{
  // Any earlier file is closed first. If the open fails no file remains, and close_file has
  // already reset m_enabled to the recording flag alone.
  close_file();
  std::FILE* file = open_trace_file(path, why);
  if (file == nullptr) {
    return false;
  }
  adopt_file(file, path);
  return true;
}

void
Trace::adopt_file(std::FILE* file, const std::string& path)
{
  // A file already held is closed before the new one replaces it.
  close_file();
  m_file = file;
  m_path = path;
  m_enabled = m_recording || m_file != nullptr;
}

void
Trace::close_file()
{
  if (m_file != nullptr) {
    std::FILE* file = m_file;
    // m_file is cleared before fclose so that write_failed, if the close fails, finds no file to
    // close a second time.
    m_file = nullptr;
    if (std::fclose(file) != 0) {
      write_failed(errno);
    }
  }
  m_enabled = m_recording;
}

void
Trace::write_failed(int error)
{
  // A reader that went away is told of by SIGPIPE, which ends the run.
  if (error != EPIPE) {
    host_note("pc: cannot write the trace file " + m_path + ": " + std::strerror(error) + "; the trace ends here");
  }
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  m_enabled = m_recording;
}

void
Trace::write_line(const std::string& line)
{
  // Because of the short-circuit, fputc runs only if fputs succeeded, so a bad line is reported
  // once.
  if (std::fputs(line.c_str(), m_file) == EOF || std::fputc('\n', m_file) == EOF) {
    write_failed(errno);
  }
}

void
Trace::add(const TraceEntry& entry)
{
  // Recording and file output are independent, and with both off the call does nothing.
  if (m_recording) {
    m_entries.push_back(entry);
  }
  if (m_file != nullptr) {
    write_line(format_trace_entry(entry));
  }
}

void
Trace::add_line(const std::string& line)
{
  if (m_file != nullptr) {
    write_line(line);
  }
}

std::string
Trace::text() const
{
  std::string all;
  for (const TraceEntry& e : m_entries) {
    all += format_trace_entry(e);
    all += '\n';
  }
  return all;
}

} // namespace pc
