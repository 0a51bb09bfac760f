// kt9sim's end of the cable: the master side of a pseudo-terminal pair. The
// tool opens the slave as its serial port. The rate and format the tool sets
// on the slave are read back through the master (Linux reports the slave's
// termios there), so bytes sent or heard at the wrong setting are corrupted
// as on a real line.
#pragma once

#include "host/unique_fd.h"
#include "kt9/tool_link.h"
#include "pc/line.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct termios;

namespace kt9 {

// The line format a termios setting stands for; an unknown rate gives a
// divisor that matches no standard rate.
pc::LineFormat line_format_of(const termios& settings);

class PtyLink final : public ToolLink
{
public:
  // Opens a pair with the slave raw at `rate`, 8N1. Returns nullptr and a
  // message in `error` when the system cannot give one.
  static std::unique_ptr<PtyLink> open(std::uint32_t rate, std::string& error);
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  const std::string& slave_path() const { return m_slave_path; }
  // For poll(): readable when the tool has written.
  int master_fd() const { return m_master.get(); }
  int wait_fd() const override { return m_master.get(); }

  // The slave's current setting, re-read each time.
  pc::LineFormat slave_format() const;

  // Reads what the tool wrote, up to `size` bytes. Returns the count, 0 when
  // nothing is waiting, -1 on an error of the master.
  long read_from_tool(std::uint8_t* buffer, std::size_t size) override;
  std::optional<pc::LineFormat> tool_format() const override { return slave_format(); }

  // Queues the byte for flush(), which writes it as the slave's setting
  // hears it then.
  void deliver(pc::LineByte byte) override;
  // Writes the queued bytes in one go, heard at the slave's current setting.
  // A byte the slave's buffer cannot take is lost, as an overrun receiver
  // loses it.
  void flush() override;
  // A pseudo-terminal has no modem status lines to drive.
  void set_modem_status(bool /*cts*/, bool /*dsr*/) override {}

  std::uint64_t lost_bytes() const override { return m_lost; }

private:
  PtyLink(host::UniqueFd master, host::UniqueFd slave, std::string slave_path);

  host::UniqueFd m_master;
  host::UniqueFd m_slave; // held so the master never sees a hang-up between tool runs
  std::string m_slave_path;
  std::uint64_t m_lost = 0;
  std::vector<pc::LineByte> m_queued;
};

} // namespace kt9
