#include "pc/trace.h"

namespace pc {

namespace {

std::string
frame_name(LineFormat f)
{
  static constexpr char k_parity[] = { 'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S' };
  const unsigned parity = (f.frame >> 3) & 7u;
  std::string name;
  name += static_cast<char>('0' + data_bits(f));
  name += (parity & 1u) != 0 ? k_parity[parity] : 'N';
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
      std::snprintf(line, sizeof line, "%012lld %-3s %04X %02X", static_cast<long long>(e.time),
                    e.kind == TraceEntry::Kind::port_in ? "in" : "out", e.port, e.value);
      break;
    default:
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
Trace::open_file(const std::string& path)
{
  close_file();
  m_file = std::fopen(path.c_str(), "w");
  m_enabled = m_recording || m_file != nullptr;
  return m_file != nullptr;
}

void
Trace::close_file()
{
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  m_enabled = m_recording;
}

void
Trace::add(const TraceEntry& entry)
{
  if (m_recording) {
    m_entries.push_back(entry);
  }
  if (m_file != nullptr) {
    const std::string line = format_trace_entry(entry);
    std::fputs(line.c_str(), m_file);
    std::fputc('\n', m_file);
  }
}

void
Trace::add_line(const std::string& line)
{
  if (m_file != nullptr) {
    std::fputs(line.c_str(), m_file);
    std::fputc('\n', m_file);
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
