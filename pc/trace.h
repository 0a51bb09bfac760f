// A record of what crossed the PC's buses: port I/O and the bytes on each COM
// line. Kept in memory for tests when recording is on, and written line by
// line to a file when the set-up names one. Off, it costs one test per call.
#pragma once

#include "pc/line.h"
#include "pc/time.h"
#include "platform/far_ptr.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pc {

struct TraceEntry
{
  enum class Kind : std::uint8_t
  {
    port_in,
    port_out,
    line_transmit, // a byte the UART sent has left it
    line_receive,  // a byte arrived at the UART
  };
  Nanos time = 0;
  Kind kind = Kind::port_in;
  std::uint16_t port = 0; // port I/O: the port; line: the COM number 1..4
  std::uint8_t value = 0;
  LineFormat format{}; // line entries: the sender's setting

  friend bool operator==(const TraceEntry&, const TraceEntry&) = default;
};

// One entry as a line of text (no line end), e.g.
// "000000001042 out 03FB 80" or "000000261458 tx COM1 38400 8N1 0D".
std::string format_trace_entry(const TraceEntry& entry);

// What the tool must give back of one fitted COM port: the interrupt vector
// its IRQ goes to and that vector's entry, its mask bit at its controller,
// and the UART's interrupt enable and modem control registers.
struct ComPortState
{
  int com = 0;
  std::uint8_t vector = 0;
  FarPtr handler{};
  bool masked = false;
  std::uint8_t ier = 0;
  std::uint8_t mcr = 0;

  friend bool operator==(const ComPortState&, const ComPortState&) = default;
};

// One state line (no line end), e.g. "000000001000 state power-on COM2
// vector 0B=F000:E02C imr-bit=1 ier=00 mcr=00", the ports one after another.
std::string format_state_line(Nanos time, const char* moment, const std::vector<ComPortState>& ports);

class Trace
{
public:
  Trace() = default;
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Keep entries in memory (tests).
  void set_recording(bool on);
  // Also write every entry to `path`, opened by open_trace_file (the header
  // first; never over a file that is not a trace). False with the reason in
  // `why` when it cannot be opened.
  bool open_file(const std::string& path, std::string& why);
  // Writes to `file` (opened by open_trace_file) from now on and closes it
  // at close_file(); `path` names it in messages.
  void adopt_file(std::FILE* file, const std::string& path);
  // Closes the file; a write error not told yet is told now.
  void close_file();
  bool enabled() const { return m_enabled; }

  void add(const TraceEntry& entry);
  // A line of text for the file only (state lines); not kept in memory.
  void add_line(const std::string& line);

  const std::vector<TraceEntry>& entries() const { return m_entries; }
  void clear() { m_entries.clear(); }
  // Every recorded entry, one line each.
  std::string text() const;

private:
  void write_line(const std::string& line);
  // Tells a failed write once, on standard error (a reader gone: SIGPIPE
  // tells), and stops writing the file.
  void write_failed(int error);

  bool m_recording = false;
  bool m_enabled = false;
  std::FILE* m_file = nullptr;
  std::string m_path;
  std::vector<TraceEntry> m_entries;
};

} // namespace pc
