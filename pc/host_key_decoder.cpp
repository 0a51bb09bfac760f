#include "pc/host_key_decoder.h"

#include <array>

namespace pc {

namespace {

constexpr std::uint8_t k_esc = 0x1B;
constexpr std::uint8_t k_ctrl_at_scan = 0x03; // the 2 key's scan code

struct Sequence
{
  std::string_view text; // after ESC
  std::uint8_t scan;
};

constexpr std::array<Sequence, 36> k_sequences{ {
  { "OP", scan::f1 },      { "OQ", scan::f2 },    { "OR", scan::f3 },       { "OS", scan::f4 },
  { "[11~", scan::f1 },    { "[12~", scan::f2 },  { "[13~", scan::f3 },     { "[14~", scan::f4 },
  { "[15~", scan::f5 },    { "[17~", scan::f6 },  { "[18~", scan::f7 },     { "[19~", scan::f8 },
  { "[20~", scan::f9 },    { "[21~", scan::f10 }, { "[23~", scan::f11 },    { "[24~", scan::f12 },
  { "[[A", scan::f1 },     { "[[B", scan::f2 },   { "[[C", scan::f3 },      { "[[D", scan::f4 },
  { "[[E", scan::f5 },     { "[A", scan::up },    { "[B", scan::down },     { "[C", scan::right },
  { "[D", scan::left },    { "[H", scan::home },  { "[F", scan::end },      { "OA", scan::up },
  { "OB", scan::down },    { "OC", scan::right }, { "OD", scan::left },     { "[1~", scan::home },
  { "[2~", scan::insert }, { "[3~", scan::del },  { "[5~", scan::page_up }, { "[6~", scan::page_down },
} };

// Length of the escape sequence that starts at bytes[0] (ESC): ESC O x, or
// ESC [ parameters final (a second [ for the Linux console's F1..F5).
std::size_t
sequence_length(std::string_view bytes)
{
  if (bytes.size() < 2) {
    return 1;
  }
  if (bytes[1] == 'O') {
    return bytes.size() >= 3 ? 3 : 2;
  }
  if (bytes[1] != '[') {
    return 1; // ESC followed by an ordinary key: Escape, then that key
  }
  std::size_t i = 2;
  if (i < bytes.size() && bytes[i] == '[') {
    return bytes.size() >= 4 ? 4 : bytes.size();
  }
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    ++i;
    if (c >= 0x40 && c <= 0x7E) {
      break;
    }
  }
  return i;
}

} // namespace

void
decode_host_keys(std::string_view bytes, std::vector<std::uint16_t>& keys)
{
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) {
      // Ctrl-@ on a PC: character 0 with its scan code, which DOS hands out
      // in two reads. A bare 0 would promise a second byte that never comes.
      keys.push_back(static_cast<std::uint16_t>(k_extended_key + k_ctrl_at_scan));
      ++i;
      continue;
    }
    if (c != k_esc) {
      keys.push_back(c == 0x7F ? std::uint16_t{ 8 } : c == '\n' ? std::uint16_t{ 13 } : std::uint16_t{ c });
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(bytes.substr(i));
    if (length == 1) {
      keys.push_back(k_esc);
      ++i;
      continue;
    }
    const std::string_view body = bytes.substr(i + 1, length - 1);
    for (const Sequence& s : k_sequences) {
      if (s.text == body) {
        keys.push_back(static_cast<std::uint16_t>(k_extended_key + s.scan));
        break;
      }
    }
    i += length;
  }
}

} // namespace pc
