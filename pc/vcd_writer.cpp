#include "pc/vcd_writer.h"

#include "pc/host_note.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#ifndef TAVISRO_VERSION
#define TAVISRO_VERSION "unknown"
#endif

namespace pc {

namespace {

constexpr int k_signals_per_line = 4; // txd, rxd, dtr, rts
constexpr const char* k_signal_names[k_signals_per_line] = { "txd", "rxd", "dtr", "rts" };
constexpr int k_txd = 0;
constexpr int k_rxd = 1;
constexpr int k_dtr = 2;
constexpr int k_rts = 3;

// Changes wait at least this long: a character of 12 bits at 1200 bit/s,
// the slowest a trial rate goes.
constexpr Nanos k_least_lookback = 10 * k_millisecond;

// When bit `n` of a character starting at `start` begins: exact to the
// nanosecond, so a whole character ends at char_time().
Nanos
bit_edge(Nanos start, LineFormat f, unsigned n)
{
  return start + static_cast<Nanos>(n) * k_second * divisor_value(f) / k_uart_clock_rate;
}

// The parity bit the sender puts after `data` (its data bits only).
bool
parity_bit(std::uint8_t data, LineFormat f)
{
  const bool odd_ones = (std::popcount(data) & 1) != 0;
  switch (parity_of(f)) {
    case host::Parity::even:
      return odd_ones;
    case host::Parity::odd:
      return !odd_ones;
    case host::Parity::mark:
      return true;
    default:
      return false;
  }
}

} // namespace

VcdWriter::VcdWriter(std::FILE* file, std::string path, const std::vector<int>& coms)
  : m_file(file)
  , m_path(std::move(path))
  , m_lookback(k_least_lookback)
{
  char next_id = '!';
  for (const int com : coms) {
    m_lines.push_back(Line{ com, next_id, 0, 0 });
    next_id = static_cast<char>(next_id + k_signals_per_line);
  }
  m_values.assign(m_lines.size() * k_signals_per_line, '0');
  write("$version tavisro " TAVISRO_VERSION " $end\n$timescale 1 ns $end\n$scope module pc $end\n");
  for (const Line& l : m_lines) {
    for (int s = 0; s < k_signals_per_line; ++s) {
      char text[64];
      std::snprintf(text, sizeof text, "$var wire 1 %c com%d_%s $end\n", static_cast<char>(l.first_id + s), l.com,
                    k_signal_names[s]);
      write(text);
    }
  }
  write("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  // Idle lines are high; DTR and RTS are off until MCR asserts them.
  for (const Line& l : m_lines) {
    for (int s = 0; s < k_signals_per_line; ++s) {
      const char value = s == k_txd || s == k_rxd ? '1' : '0';
      m_values[static_cast<std::size_t>(l.first_id + s - '!')] = value;
      const char text[] = { value, static_cast<char>(l.first_id + s), '\n', '\0' };
      write(text);
    }
  }
  write("$end\n");
  m_last_stamp = 0;
}

VcdWriter::~VcdWriter()
{
  close(m_last_stamp < 0 ? 0 : m_last_stamp);
}

VcdWriter::Line*
VcdWriter::line(int com)
{
  for (Line& l : m_lines) {
    if (l.com == com) {
      return &l;
    }
  }
  return nullptr;
}

void
VcdWriter::change(Nanos at, char id, bool value)
{
  m_waiting[at].push_back(Change{ id, value ? '1' : '0' });
}

void
VcdWriter::byte(int com, bool transmit, LineByte byte, Nanos end)
{
  Line* l = line(com);
  if (l == nullptr || m_file == nullptr) {
    return;
  }
  const LineFormat f = byte.format;
  const Nanos length = char_time(f);
  m_lookback = std::max(m_lookback, length);
  Nanos& free = transmit ? l->tx_free : l->rx_free;
  // Never before what is written already, nor over the byte before it.
  const Nanos start = std::max({ end - length, free, m_written });
  const char id = static_cast<char>(l->first_id + (transmit ? k_txd : k_rxd));
  unsigned bit = 0;
  change(bit_edge(start, f, bit++), id, false); // start bit
  for (unsigned i = 0; i < data_bits(f); ++i) {
    change(bit_edge(start, f, bit++), id, ((unsigned{ byte.data } >> i) & 1u) != 0);
  }
  if (has_parity(f)) {
    const auto data = static_cast<std::uint8_t>(byte.data & ((1u << data_bits(f)) - 1u));
    change(bit_edge(start, f, bit++), id, parity_bit(data, f));
  }
  change(bit_edge(start, f, bit), id, true); // stop bits: idle level from here
  free = bit_edge(start, f, bits_per_char(f));
  flush_before(end - m_lookback);
}

void
VcdWriter::modem_control(int com, bool dtr, bool rts, Nanos at)
{
  Line* l = line(com);
  if (l == nullptr || m_file == nullptr) {
    return;
  }
  at = std::max(at, m_written);
  change(at, static_cast<char>(l->first_id + k_dtr), dtr);
  change(at, static_cast<char>(l->first_id + k_rts), rts);
  flush_before(at - m_lookback);
}

void
VcdWriter::flush_before(Nanos until)
{
  if (until <= m_written) {
    return;
  }
  m_written = until;
  auto it = m_waiting.begin();
  for (; it != m_waiting.end() && it->first < until && m_file != nullptr; ++it) {
    // Within one moment the last change of a signal counts; unchanged
    // signals are left out, and a moment without changes is not written.
    std::vector<char> now(m_values);
    for (const Change& c : it->second) {
      now[static_cast<std::size_t>(c.id - '!')] = c.value;
    }
    std::string text;
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] != m_values[i]) {
        text += now[i];
        text += static_cast<char>('!' + i);
        text += '\n';
      }
    }
    if (text.empty()) {
      continue;
    }
    m_values = std::move(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "#%lld\n", static_cast<long long>(it->first));
    m_last_stamp = it->first;
    write(stamp);
    write(text.c_str());
  }
  m_waiting.erase(m_waiting.begin(), it);
}

void
VcdWriter::close(Nanos end)
{
  if (m_file == nullptr) {
    return;
  }
  flush_before(k_never);
  m_waiting.clear();
  if (m_file != nullptr && end > m_last_stamp) {
    // The run's length: a viewer shows the lines up to the end.
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "#%lld\n", static_cast<long long>(end));
    write(stamp);
  }
  if (m_file != nullptr) {
    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0) {
      write_failed(errno);
    }
  }
}

void
VcdWriter::write(const char* text)
{
  if (m_file != nullptr && std::fputs(text, m_file) == EOF) {
    write_failed(errno);
  }
}

void
VcdWriter::write_failed(int error)
{
  // A reader that went away is told of by SIGPIPE, which ends the run.
  if (error != EPIPE) {
    host_note("pc: cannot write the waveform file " + m_path + ": " + std::strerror(error) +
              "; the waveform ends here");
  }
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
}

} // namespace pc
