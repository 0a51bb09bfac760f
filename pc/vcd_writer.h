// The COM lines as a logic analyzer on the cable would have seen them, as a
// Value Change Dump (TAVISRO_VCD): for each wired COM n the signals
// comN_txd and comN_rxd (each byte as its sender put it on the wire: start
// bit, data bits LSB first, parity, stop bits; idle high) and comN_dtr,
// comN_rts (1 while MCR asserts them). Times are the PC's, in nanoseconds.
//
// A byte is known only once its last stop bit has ended, so its bits lie in
// the past; value changes wait in time order until no byte still to come
// can start before them, then go to the file. What waits is at most the
// longest character time seen, so memory stays bounded whatever the run's
// length.
#pragma once

#include "pc/line.h"
#include "pc/time.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pc {

class VcdWriter
{
public:
  // Takes `file` (opened by open_owned_file with k_vcd_file: its first line
  // is written) and writes the declarations of the lines of `coms` (1..4,
  // each once) with their values at time 0. `path` names it in messages.
  VcdWriter(std::FILE* file, std::string path, const std::vector<int>& coms);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // A byte whose last stop bit ended at `end`, sent by the PC (`transmit`)
  // or received. A byte that would overlap the one before it in the same
  // direction starts where that one ends.
  void byte(int com, bool transmit, LineByte byte, Nanos end);
  // DTR and RTS as the UART's pins drive them from `at` on.
  void modem_control(int com, bool dtr, bool rts, Nanos at);
  // Writes everything that waits and a last timestamp `end`, then closes the
  // file; a write error not told yet is told now. Later calls do nothing.
  void close(Nanos end);

private:
  struct Line
  {
    int com = 0;
    char first_id = '!'; // txd, rxd, dtr, rts: four ids from here
    Nanos tx_free = 0;   // when the last byte sent ends
    Nanos rx_free = 0;   // when the last byte received ends
  };
  struct Change
  {
    char id;
    char value;
  };

  Line* line(int com);
  void change(Nanos at, char id, bool value);
  // Writes every change before `until`, in time order.
  void flush_before(Nanos until);
  void write(const char* text);
  void write_failed(int error);

  std::FILE* m_file;
  std::string m_path;
  std::vector<Line> m_lines;
  std::map<Nanos, std::vector<Change>> m_waiting;
  std::vector<char> m_values; // what the file shows now, by id - '!'
  Nanos m_written = 0;        // no change before this may be written any more
  Nanos m_lookback;           // the longest character time seen
  Nanos m_last_stamp = -1;
};

} // namespace pc
