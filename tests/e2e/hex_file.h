// Intel HEX text for the tests that write their own files: one data
// record, and a whole 64 KB image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace e2e {

// A data record of `count` bytes at `address`, CR LF at its end.
inline std::string
hex_record(std::uint16_t address, const std::uint8_t* data, std::size_t count)
{
  char field[16];
  std::snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(count), unsigned{ address });
  std::string line = field;
  unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFFu);
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(field, sizeof field, "%02X", unsigned{ data[i] });
    line += field;
    sum += data[i];
  }
  std::snprintf(field, sizeof field, "%02X\r\n", (0x100u - (sum & 0xFFu)) & 0xFFu);
  return line + field;
}

// A HEX file and the 64 KB image it stands for.
struct HexImage
{
  std::string text;
  std::string image = std::string(0x10000, '\xFF');
};

// `image` as a HEX file: one 16-byte record for each block that is not all
// FFh, CR LF line ends, the end-of-file record.
inline HexImage
hex_of(const std::string& image)
{
  HexImage hex;
  hex.image = image;
  for (std::size_t address = 0; address < image.size(); address += 16) {
    if (image.compare(address, 16, std::string(16, '\xFF')) != 0) {
      hex.text += hex_record(static_cast<std::uint16_t>(address),
                             reinterpret_cast<const std::uint8_t*>(image.data() + address), 16);
    }
  }
  hex.text += ":00000001FF\r\n";
  return hex;
}

// A HEX file of `blocks` full blocks from 0000h.
inline HexImage
hex_image(int blocks)
{
  std::string image(0x10000, '\xFF');
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < 16; ++i) {
      image[static_cast<std::size_t>(b * 16 + i)] = static_cast<char>((b * 7 + i * 13 + 1) & 0x7F);
    }
  }
  return hex_of(image);
}

} // namespace e2e
