// Building HEX text for the loader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hex_text {

// One record with a correct checksum: ":LLAAAATT<data>CC" (upper case, no line end).
inline std::string
record(std::uint16_t address, const std::vector<std::uint8_t>& data, std::uint8_t type = 0)
{
  static constexpr char k_digits[] = "0123456789ABCDEF";
  std::string text = ":";
  std::uint8_t sum = 0;
  auto put = [&](std::uint8_t byte) {
    text += k_digits[byte >> 4];
    text += k_digits[byte & 0x0F];
    sum = static_cast<std::uint8_t>(sum + byte);
  };
  put(static_cast<std::uint8_t>(data.size()));
  put(static_cast<std::uint8_t>(address >> 8));
  put(static_cast<std::uint8_t>(address & 0xFF));
  put(type);
  for (const std::uint8_t byte : data) {
    put(byte);
  }
  put(static_cast<std::uint8_t>(-sum));
  return text;
}

// `count` bytes counting up from `first`.
inline std::vector<std::uint8_t>
counting(std::size_t count, std::uint8_t first = 0)
{
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

// Text as the console shows it: every LF written as CR LF.
inline std::string
crlf(const std::string& text)
{
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

} // namespace hex_text
