// kt9sim's end of the line to the tool, whatever carries it: a
// pseudo-terminal (pty_link.h) or a TCP connection (tcp_link.h).
#pragma once

#include "pc/line.h"
#include "pc/peer.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kt9 {

class ToolLink : public pc::ComLine
{
public:
  // The descriptor to wait on (poll) for what the tool sends next.
  virtual int wait_fd() const = 0;
  // Reads what the tool wrote, up to `size` bytes. Returns the count, 0 when
  // nothing is waiting, -1 when the link itself failed.
  virtual long read_from_tool(std::uint8_t* buffer, std::size_t size) = 0;
  // The rate and frame format the tool's end is set to now, where the line
  // tells it; empty where it cannot (a TCP connection carries bytes only).
  virtual std::optional<pc::LineFormat> tool_format() const = 0;
  // Bytes the device sent that the tool's end could not take.
  virtual std::uint64_t lost_bytes() const = 0;
  // Writes what deliver() held back, in one go; the loop calls it before it
  // sleeps, so bytes that fell due together leave together.
  virtual void flush() {}
};

} // namespace kt9
