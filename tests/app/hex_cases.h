// The HEX loader's cases: files that load (and what they store) and files
// that end the run (and the one message printed). The loader's unit tests
// and the DOS program's tests under DOSBox share these tables.
#pragma once

#include "tests/app/hex_text.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace hex_cases {

using hex_text::counting;
using hex_text::record;

inline const std::string k_eof = ":00000001FF\n";
inline const std::string k_good = ":0100000041BE\n";

struct LoadCase
{
  const char* name;
  std::string content;
  std::map<std::uint16_t, std::uint8_t> bytes; // every other byte stays FFh
};

// Names the case in test listings instead of dumping its bytes.
inline void
PrintTo(const LoadCase& c, std::ostream* os)
{
  *os << c.name;
}

inline std::map<std::uint16_t, std::uint8_t>
bytes_at(std::uint16_t first, const std::vector<std::uint8_t>& data)
{
  std::map<std::uint16_t, std::uint8_t> result;
  for (std::size_t i = 0; i < data.size(); ++i) {
    result[static_cast<std::uint16_t>(first + i)] = data[i];
  }
  return result;
}

inline std::vector<LoadCase>
load_cases()
{
  return {
    LoadCase{ "only_the_eof_record", k_eof, {} },
    LoadCase{ "one_byte_at_0000", ":0100000041BE\n" + k_eof, { { 0x0000, 0x41 } } },
    LoadCase{ "lower_case_digits",
              ":0100000041be\n:02abcd00c0dee8\n" + k_eof,
              { { 0x0000, 0x41 }, { 0xABCD, 0xC0 }, { 0xABCE, 0xDE } } },
    LoadCase{ "crlf_line_ends", ":0100000041BE\r\n:00000001FF\r\n", { { 0x0000, 0x41 } } },
    LoadCase{ "record_ending_at_ffff", record(0xFFF0, counting(16)) + "\n" + k_eof, bytes_at(0xFFF0, counting(16)) },
    LoadCase{ "one_byte_at_ffff", record(0xFFFF, { 0x5A }) + "\n" + k_eof, { { 0xFFFF, 0x5A } } },
    LoadCase{ "empty_data_record", record(0x1234, {}) + "\n" + k_eof, {} },
    LoadCase{ "later_record_overwrites",
              record(0x0100, { 1, 2, 3 }) + "\n" + record(0x0101, { 9 }) + "\n" + k_eof,
              { { 0x0100, 1 }, { 0x0101, 9 }, { 0x0102, 3 } } },
    LoadCase{ "records_in_any_order",
              record(0x8000, { 0x80 }) + "\n" + record(0x0010, { 0x10 }) + "\n" + k_eof,
              { { 0x8000, 0x80 }, { 0x0010, 0x10 } } },
    LoadCase{ "loaded_ff_looks_unwritten", record(0x0200, { 0xFF, 0x00 }) + "\n" + k_eof, { { 0x0201, 0x00 } } },
    LoadCase{ "32_byte_records",
              record(0x0000, counting(32)) + "\n" + record(0x0020, counting(32, 0x20)) + "\n" + k_eof,
              bytes_at(0x0000, counting(64)) },
    LoadCase{ "33_bytes_fill_the_line_exactly", record(0x0300, counting(33)) + "\n" + k_eof,
              bytes_at(0x0300, counting(33)) },
    // Blanks behind the checksum: spaces, tabs, and a CR that is not part of a CR LF.
    LoadCase{ "blanks_after_the_checksum",
              ":0100000041BE \t \n:0100010042BC\r\r\n" + k_eof,
              { { 0x0000, 0x41 }, { 0x0001, 0x42 } } },
    // 79 characters: the line end is the rest of the line, read as a piece of its own.
    LoadCase{ "34_bytes_fill_the_piece", record(0x0300, counting(34)) + "\n" + k_eof, bytes_at(0x0300, counting(34)) },
    LoadCase{ "blanks_up_to_the_length_limit", record(0x0300, counting(33)) + " \n" + k_eof,
              bytes_at(0x0300, counting(33)) },
    LoadCase{ "nothing_behind_eof_is_read", k_eof + "no colon here\n:01000002FF", {} },
    LoadCase{ "ctrl_z_behind_eof", k_eof + "\x1A" + "garbage", {} }
  };
}

struct FaultCase
{
  const char* name;
  std::string content;
  std::string message; // with LF line ends, as printed
  int status;
};

inline void
PrintTo(const FaultCase& c, std::ostream* os)
{
  *os << c.name;
}

inline std::vector<FaultCase>
fault_cases()
{
  return {
    // The file as a whole.
    FaultCase{ "empty_file", "", "No EOF found!\n", 3 },
    FaultCase{ "records_without_eof", k_good + record(0x10, counting(16)) + "\n", "No EOF found!\n", 3 },
    FaultCase{ "ctrl_z_before_eof", k_good + "\x1A" + k_eof, "No EOF found!\n", 3 },
    // The first character.
    FaultCase{ "empty_line", k_good + "\n" + k_eof, "invalid Line 2: no ':'\n", 3 },
    FaultCase{ "no_colon", "0100000041BE\n" + k_eof, "invalid Line 1: no ':'\n", 3 },
    FaultCase{ "leading_blank", " :0100000041BE\n" + k_eof, "invalid Line 1: no ':'\n", 3 },
    // The end-of-file record behind a lone CR is text on the first line.
    FaultCase{ "lone_cr_is_not_a_line_end", ":0100000041BE\r:00000001FF\n", "invalid Line 1: text after the checksum\n",
               3 },
    // The record type.
    FaultCase{ "eof_in_lower_case", k_good + ":00000001ff\n", "invalid Line 2: invalid Type 01'\n", 3 },
    FaultCase{ "eof_with_trailing_blank", k_good + ":00000001FF \n", "invalid Line 2: invalid Type 01'\n", 3 },
    FaultCase{ "eof_without_line_end", k_good + ":00000001FF", "invalid Line 2: invalid Type 01'\n", 3 },
    FaultCase{ "eof_cut_by_ctrl_z", k_good + ":00000001FF\x1A", "invalid Line 2: invalid Type 01'\n", 3 },
    FaultCase{ "extended_segment_address", ":020000021000EC\n" + k_eof, "invalid Line 1: invalid Type 02'\n", 3 },
    FaultCase{ "start_segment_address", ":0400000300001000E9\n" + k_eof, "invalid Line 1: invalid Type 03'\n", 3 },
    FaultCase{ "extended_linear_address", ":020000040000FA\n" + k_eof, "invalid Line 1: invalid Type 04'\n", 3 },
    FaultCase{ "start_linear_address", ":0400000500001000E7\n" + k_eof, "invalid Line 1: invalid Type 05'\n", 3 },
    FaultCase{ "type_in_lower_case_letters", ":000000Ab55\n" + k_eof, "invalid Line 1: invalid Type Ab'\n", 3 },
    // The 64 K limit.
    FaultCase{ "record_one_past_ffff", k_good + record(0xFFF1, counting(16)) + "\n" + k_eof,
               "invalid Line 2: 64K-Limit exeeded'\nlen=16, romadr=0xfff1\n", 3 },
    FaultCase{ "large_record_high_up", record(0xF000, counting(16)) + "\n" + ":FFFF0200\n" + k_eof,
               "invalid Line 2: 64K-Limit exeeded'\nlen=255, romadr=0xff02\n", 3 },
    // The checksum.
    FaultCase{ "checksum_off_by_one", ":0100000041BF\n" + k_eof, "invalid Line 1: cs_calc=be, cs_soll = bf\n", 3 },
    FaultCase{ "checksum_of_empty_record", ":0012340000\n" + k_eof, "invalid Line 1: cs_calc=ba, cs_soll = 00\n", 3 },
    // Behind the checksum: only blanks, never a second record or other text.
    FaultCase{ "two_records_on_one_line",
               record(0x0100, counting(8, 1)) + record(0x0108, counting(8, 9)) + "\n" + k_eof,
               "invalid Line 1: text after the checksum\n", 3 },
    FaultCase{ "word_after_the_checksum", k_good + ":0100010042BC junk\n" + k_eof,
               "invalid Line 2: text after the checksum\n", 3 },
    FaultCase{ "one_character_after_the_checksum", ":0100000041BEx\n" + k_eof,
               "invalid Line 1: text after the checksum\n", 3 },
    FaultCase{ "zero_byte_after_the_checksum", std::string(":0100000041BE\0:0100010042BC\n", 28) + k_eof,
               "invalid Line 1: text after the checksum\n", 3 },
    FaultCase{ "text_after_a_wrong_checksum_names_the_checksum", ":0100000041BF junk\n" + k_eof,
               "invalid Line 1: cs_calc=be, cs_soll = bf\n", 3 },
    FaultCase{ "text_behind_the_last_line_without_line_end", k_good + ":0100010042BC;",
               "invalid Line 2: text after the checksum\n", 3 },
    FaultCase{ "second_record_cut_by_the_length_limit",
               record(0, counting(16)) + record(0x10, counting(16)) + "\n" + k_eof,
               "invalid Line 1: text after the checksum\n", 3 },
    // A record that fills the 79 characters: what follows it on its line is a
    // piece of its own, and a record there is still text after the checksum.
    FaultCase{ "record_behind_one_that_fills_the_piece", record(0, counting(34)) + k_good + k_eof,
               "invalid Line 2: text after the checksum\n", 3 },
    FaultCase{ "eof_record_behind_one_that_fills_the_piece", record(0, counting(34)) + k_eof,
               "invalid Line 2: text after the checksum\n", 3 },
    // The 79-character pieces: 34 data bytes fill a piece, their line end is a line of its own.
    FaultCase{ "34_data_bytes_and_text", record(0x0000, counting(34)) + ";\n" + k_eof, "invalid Line 2: no ':'\n", 3 },
    FaultCase{ "35_data_bytes", record(0x0000, counting(35)) + "\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "long_line_after_good_ones", k_good + k_good + record(0x0000, counting(40)) + "\n" + k_eof,
               "invalid Line 3: line too short\n", 3 },
    // Fields read strictly: no value from outside the line, no half-read field.
    FaultCase{ "only_a_colon", ":\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "len_cut_short", ":1\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "address_cut_short", ":01000\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "type_cut_short", ":0100000\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "data_missing", ":01000000\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "checksum_missing", ":0100000041\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "checksum_half_there", ":0100000041B\n" + k_eof, "invalid Line 1: line too short\n", 3 },
    FaultCase{ "len_promises_more_than_the_line_has", k_good + ":10000000414243BE\n" + k_eof,
               "invalid Line 2: line too short\n", 3 },
    FaultCase{ "shorter_line_after_a_longer_one", record(0, counting(16)) + "\n:02000000\n" + k_eof,
               "invalid Line 2: line too short\n", 3 },
    FaultCase{ "zero_byte_ends_the_text", std::string(":01000000", 9) + '\0' + "41BE\n" + k_eof,
               "invalid Line 1: line too short\n", 3 },
    FaultCase{ "len_not_hex", ":G100000041BE\n" + k_eof, "invalid Line 1: invalid hex digit in len\n", 3 },
    FaultCase{ "negative_len", ":-1000000041BE\n" + k_eof, "invalid Line 1: invalid hex digit in len\n", 3 },
    FaultCase{ "blank_in_len", ": 100000041BE\n" + k_eof, "invalid Line 1: invalid hex digit in len\n", 3 },
    FaultCase{ "address_not_hex", ":0100x00041BE\n" + k_eof, "invalid Line 1: invalid hex digit in romadr\n", 3 },
    FaultCase{ "data_not_hex", ":0200000041Z0BE\n" + k_eof, "invalid Line 1: invalid hex digit in data\n", 3 },
    FaultCase{ "checksum_not_hex", ":0100000041+E\n" + k_eof, "invalid Line 1: invalid hex digit in cs_soll\n", 3 }
  };
}

} // namespace hex_cases
