// The judge's reading of a HEX file; see hex_judge.h for the rules.
#include "fuzz/hex_judge.h"

#include <cstring>
#include <vector>

namespace hex_judge {

namespace {

int
hex(char c)
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The byte written as two hex digits at `at` of the `size` characters, or -1.
int
byte_at(const char* text, std::size_t size, std::size_t at)
{
  if (at + 2 > size) {
    return -1;
  }
  const int high = hex(text[at]);
  const int low = hex(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Checks one data record of `size` characters; stores its bytes into
// `image` when it is sound.
bool
take_record(const char* text, std::size_t size, Image& image)
{
  if (size == 0 || text[0] != ':') {
    return false;
  }
  const int len = byte_at(text, size, 1);
  const int high = byte_at(text, size, 3);
  const int low = byte_at(text, size, 5);
  if (len < 0 || high < 0 || low < 0 || size < 9 || text[7] != '0' || text[8] != '0') {
    return false;
  }
  const unsigned address = static_cast<unsigned>(high * 256 + low);
  if (address + static_cast<unsigned>(len) > 0x10000u) {
    return false;
  }
  unsigned sum = static_cast<unsigned>(len + high + low);
  std::uint8_t data[256];
  for (int i = 0; i < len; ++i) {
    const int byte = byte_at(text, size, 9 + 2 * static_cast<std::size_t>(i));
    if (byte < 0) {
      return false;
    }
    data[i] = static_cast<std::uint8_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  const std::size_t checksum_at = 9 + 2 * static_cast<std::size_t>(len);
  const int checksum = byte_at(text, size, checksum_at);
  if (checksum < 0 || (sum + static_cast<unsigned>(checksum)) % 256 != 0) {
    return false;
  }
  for (std::size_t i = checksum_at + 2; i < size; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
      return false;
    }
  }
  std::memcpy(image.data() + address, data, static_cast<std::size_t>(len));
  return true;
}

bool
only_blanks(const char* text, std::size_t size)
{
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
      return false;
    }
  }
  return true;
}

} // namespace

Verdict
judge(const std::uint8_t* data, std::size_t size, Image& image)
{
  Verdict verdict;
  image.fill(0xFF);

  // The characters DOS text mode reads, up to Ctrl-Z.
  static std::vector<char> text;
  text.clear();
  for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    const bool cr_lf = data[i] == '\r' && i + 1 < size && data[i + 1] == '\n';
    if (!cr_lf) {
      text.push_back(static_cast<char>(data[i]));
    }
  }

  long number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char* line = text.data() + at;
    const void* found = std::memchr(line, '\n', text.size() - at);
    const bool has_line_end = found != nullptr;
    const std::size_t length =
      has_line_end ? static_cast<std::size_t>(static_cast<const char*>(found) - line) : text.size() - at;
    at += length + (has_line_end ? 1 : 0);

    // The line's pieces (an empty line is one empty piece).
    for (std::size_t from = 0; from == 0 || from < length; from += k_piece) {
      const char* piece = line + from;
      const std::size_t piece_length = length - from < k_piece ? length - from : k_piece;
      if (from > 0 && only_blanks(piece, piece_length)) {
        continue; // blanks behind a full piece: still its line
      }
      ++number;
      if (from > 0 && piece[0] == ':') {
        verdict.bad_line = number; // a record behind a record
        return verdict;
      }
      if (from == 0 && length == 11 && has_line_end && std::memcmp(piece, ":00000001FF", 11) == 0) {
        verdict.accepted = true;
        return verdict;
      }
      if (!take_record(piece, piece_length, image)) {
        verdict.bad_line = number;
        return verdict;
      }
    }
  }
  verdict.bad_line = 0; // no end-of-file record
  return verdict;
}

std::uint32_t
first_difference(const Image& image, std::uint8_t (*byte_at)(std::uint16_t))
{
  for (std::uint32_t a = 0; a < image.size(); ++a) {
    if (byte_at(static_cast<std::uint16_t>(a)) != image[a]) {
      return a;
    }
  }
  return static_cast<std::uint32_t>(image.size());
}

} // namespace hex_judge
