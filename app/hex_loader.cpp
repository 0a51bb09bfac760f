#include "app/hex_loader.h"

#include "app/exit_status.h"
#include "app/rom_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace app {

namespace {

// One line of at most 79 characters and its terminating zero; a longer line
// is read in 79-character pieces, each of which counts as a line.
constexpr int k_line_size = 80;
constexpr char k_eof_record[] = ":00000001FF\n";
// Any byte but zero: fills the line buffer before each read, so the zero that
// ends what was read is the last zero in the buffer, even when the line itself
// holds a zero byte.
constexpr char k_unread = '\x7F';

// Record layout: positions counted from 0 at the start of the line.
constexpr std::size_t k_len_at = 1;
constexpr std::size_t k_romadr_at = 3;
constexpr std::size_t k_type_at = 7;
constexpr std::size_t k_data_at = 9;

// The line being checked: its text up to (not including) its line end.
struct RecordLine
{
  const char* text;
  std::size_t length; // up to the first zero byte: the fields are read from here
  std::size_t read;   // everything read, zero bytes included: the checksum must end it
  long number;
};

bool
is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\r';
}

int
hex_digit_value(char c)
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The hexadecimal field of `digits` characters at `position`. Every character
// must be there and be a hex digit: a field is never read from outside the
// line's text, and never half-read. Otherwise the load ends with status 3.
std::uint16_t
read_field(const RecordLine& line, std::size_t position, std::size_t digits, const char* field_name)
{
  if (position + digits > line.length) {
    pc::con_printf("invalid Line %ld: line too short\n", line.number);
    pc::dos_exit(k_status_file);
  }
  std::uint16_t value = 0;
  for (std::size_t i = position; i < position + digits; ++i) {
    const int digit = hex_digit_value(line.text[i]);
    if (digit < 0) {
      pc::con_printf("invalid Line %ld: invalid hex digit in %s\n", line.number, field_name);
      pc::dos_exit(k_status_file);
    }
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

[[noreturn]] void
text_after_checksum(long line_number)
{
  pc::con_printf("invalid Line %ld: text after the checksum\n", line_number);
  pc::dos_exit(k_status_file);
}

// Checks one data record and stores its bytes in RomImage as they are read,
// before its checksum is compared. Any fault ends the process.
void
load_record(const RecordLine& line, RomImage& image)
{
  std::uint8_t cs_calc = 0;

  if (line.length == 0 || line.text[0] != ':') {
    pc::con_printf("invalid Line %ld: no ':'\n", line.number);
    pc::dos_exit(k_status_file);
  }

  const auto len = static_cast<std::int16_t>(read_field(line, k_len_at, 2, "len"));
  cs_calc = static_cast<std::uint8_t>(cs_calc + len);

  std::uint16_t romadr = read_field(line, k_romadr_at, 4, "romadr");
  cs_calc = static_cast<std::uint8_t>(cs_calc + (romadr & 0xFF) + (romadr >> 8));

  // The type must be "00"; its byte is then 0 and adds nothing to the sum.
  if (line.length < k_type_at + 2) {
    pc::con_printf("invalid Line %ld: line too short\n", line.number);
    pc::dos_exit(k_status_file);
  }
  if (line.text[k_type_at] != '0' || line.text[k_type_at + 1] != '0') {
    pc::con_printf("invalid Line %ld: invalid Type %2.2s'\n", line.number, line.text + k_type_at);
    pc::dos_exit(k_status_file);
  }

  // A record may end at FFFFh but not run past it.
  if (std::uint32_t{ static_cast<std::uint16_t>(len) } + romadr > RomImage::k_size) {
    pc::con_printf("invalid Line %ld: 64K-Limit exeeded'\n", line.number);
    pc::con_printf("len=%d, romadr=0x%x\n", static_cast<int>(len), static_cast<unsigned>(romadr));
    pc::dos_exit(k_status_file);
  }

  std::size_t position = k_data_at;
  for (int i = 0; i < len; ++i) {
    const auto byte = static_cast<std::uint8_t>(read_field(line, position, 2, "data"));
    cs_calc = static_cast<std::uint8_t>(cs_calc + byte);
    image.store(romadr, byte);
    romadr = static_cast<std::uint16_t>(romadr + 1);
    position += 2;
  }
  cs_calc = static_cast<std::uint8_t>(-cs_calc);

  const auto cs_soll = static_cast<std::uint8_t>(read_field(line, position, 2, "cs_soll"));
  if (cs_calc != cs_soll) {
    pc::con_printf("invalid Line %ld: cs_calc=%2.2x, cs_soll = %2.2x\n", line.number, static_cast<unsigned>(cs_calc),
                   static_cast<unsigned>(cs_soll));
    pc::dos_exit(k_status_file);
  }

  // A second record or anything else behind the checksum would be dropped
  // without a word; only blanks may follow it.
  for (std::size_t i = position + 2; i < line.read; ++i) {
    if (!is_blank(line.text[i])) {
      text_after_checksum(line.number);
    }
  }
}

// How many characters the last read stored: up to the zero it appended.
std::size_t
characters_read(const char* line)
{
  std::size_t end = k_line_size - 1;
  while (end > 0 && line[end] != '\0') {
    --end;
  }
  return end;
}

// Whether the `read` characters of a piece are blanks (spaces, tabs, CRs)
// up to its line end, if it has one.
bool
only_blanks(const char* piece, std::size_t read)
{
  for (std::size_t i = 0; i < read; ++i) {
    const char c = piece[i];
    if (c != ' ' && c != '\t' && c != '\r' && !(c == '\n' && i + 1 == read)) {
      return false;
    }
  }
  return read > 0;
}

} // namespace

void
hex_load(pc::DosFile* input_file)
{
  RomImage& image = rom_image();
  image.fill(0xFF);

  char line[k_line_size];
  std::int32_t line_number = 0;
  // The last piece was cut at the length limit: this one is the rest of its line.
  bool rest_of_line = false;
  for (;;) {
    std::memset(line, k_unread, sizeof line);
    if (pc::dos_fgets(line, k_line_size, input_file) == nullptr) {
      pc::con_printf("No EOF found!\n");
      pc::dos_exit(k_status_file);
    }
    std::size_t read = characters_read(line);
    if (rest_of_line && only_blanks(line, read)) {
      // The line end of a line that filled the piece, maybe behind more
      // blanks: the rest of that line, not a line of its own.
      rest_of_line = read == k_line_size - 1 && line[read - 1] != '\n';
      continue;
    }
    ++line_number;
    // A record behind a record that filled the piece is text after its checksum too.
    if (rest_of_line && line[0] == ':') {
      text_after_checksum(static_cast<long>(line_number));
    }
    if (std::strcmp(line, k_eof_record) == 0) {
      return; // nothing behind the end-of-file record is read
    }
    const bool has_line_end = read > 0 && line[read - 1] == '\n';
    rest_of_line = !has_line_end && read == k_line_size - 1;
    if (has_line_end) {
      --read;
    }
    std::size_t length = std::strlen(line);
    if (length > read) {
      length = read;
    }
    load_record(RecordLine{ line, length, read, static_cast<long>(line_number) }, image);
  }
}

} // namespace app
