// Characters written to a DOS file handle (INT 21h 40h) in text mode, as
// the C runtime writes a text stream: LF goes out as CR LF, every other
// byte as it is (code page 437 is the console's own). Real-mode build only.
#pragma once

#include "dos/format.h"

#include <cstdarg>
#include <cstdint>

namespace dos {

inline constexpr std::uint16_t k_standard_output = 1;
inline constexpr std::uint16_t k_standard_error = 2;

// Collects characters and hands them to DOS in pieces of up to 128 bytes;
// flush() hands over the rest. A write that fails or falls short (a full
// disk) is dropped, as the C runtime drops it.
class HandleWriter : public FormatSink
{
public:
  explicit HandleWriter(std::uint16_t handle);
  void add(char c);
  void flush();

private:
  void add_byte(char c);

  std::uint16_t m_handle;
  char m_buffer[128];
  std::uint16_t m_filled = 0;
};

// printf to `handle`, written before it returns.
void print_to(std::uint16_t handle, const char* format, std::va_list args);

} // namespace dos
