// Bytes as hex text for test messages and expectations: "41 FF 00".
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace links_test {

inline std::string
hex_bytes(std::span<const std::uint8_t> bytes)
{
  std::string text;
  for (const std::uint8_t b : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", b);
    text += two;
  }
  return text;
}

} // namespace links_test
