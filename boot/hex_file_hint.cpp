#include "boot/hex_file_hint.h"

#include <fstream>

namespace boot {

namespace {

// Far more than any file the tool can load; a look, not a second loader.
constexpr long k_most_lines = 200'000;
constexpr char k_ctrl_z = '\x1a';

} // namespace

std::string
hex_file_hint(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::string line;
  for (long number = 1; number <= k_most_lines && std::getline(file, line); ++number) {
    const std::size_t end = line.find(k_ctrl_z);
    if (end != std::string::npos) {
      line.resize(end);
    }
    // ":LLAAAATT": the type is after the length and the address.
    if (line.size() >= 9 && line[0] == ':' && line[7] == '0' && line[8] >= '2' && line[8] <= '5') {
      return "hint: " + path + " line " + std::to_string(number) + " is an extended or start address record (type " +
             line.substr(7, 2) +
             "): only data records with 16-bit addresses are taken; write them with srec_cat FILE -intel -o OUT.hex "
             "-intel -address-length=2, or objcopy -O ihex from an image of 64 KB or less";
    }
    if (end != std::string::npos) {
      break;
    }
  }
  return {};
}

} // namespace boot
