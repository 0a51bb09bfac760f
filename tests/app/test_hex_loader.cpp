// The HEX image loader: what it accepts, what it stores, and how it ends on a fault.
#include "app/hex_loader.h"
#include "app/rom_image.h"

#include "tests/app/hex_text.h"
#include "tests/e2e/temp_dir.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using hex_text::counting;
using hex_text::crlf;
using hex_text::record;

const std::string k_eof = ":00000001FF\n";

class HexLoad : public testing::Test
{
protected:
  // Loads `content` as the file's bytes; the status it ended with, or -1
  // when hex_load returned (the end-of-file record was reached).
  int load(const std::string& content)
  {
    const std::string path = m_dir.write("image.hex", content);
    m_file = pc::dos_fopen_text(path.c_str());
    EXPECT_NE(m_file, nullptr);
    return m_pc.exit_status_of([&] { app::hex_load(m_file); });
  }
  std::string transcript() const { return m_pc.transcript(); }
  static std::uint8_t at(std::uint16_t address) { return app::rom_image()[address]; }
  static std::size_t count_not_ff()
  {
    std::size_t count = 0;
    for (std::uint32_t a = 0; a < app::RomImage::k_size; ++a) {
      count += at(static_cast<std::uint16_t>(a)) != 0xFF ? 1u : 0u;
    }
    return count;
  }

  e2e::TempDir m_dir;
  testing_support::TestMachine m_pc;
  pc::DosFile* m_file = nullptr;
};

// ---- files that load -------------------------------------------------------

struct LoadCase
{
  const char* name;
  std::string content;
  std::map<std::uint16_t, std::uint8_t> bytes; // every other byte stays FFh
};

// Names the case in test listings instead of dumping its bytes.
void
PrintTo(const LoadCase& c, std::ostream* os)
{
  *os << c.name;
}

class HexLoadAccepts
  : public HexLoad
  , public testing::WithParamInterface<LoadCase>
{};

TEST_P(HexLoadAccepts, StoresExactlyTheRecordsBytes)
{
  const LoadCase& c = GetParam();
  EXPECT_EQ(load(c.content), -1) << transcript();
  EXPECT_EQ(transcript(), "");
  for (const auto& [address, value] : c.bytes) {
    EXPECT_EQ(at(address), value) << "at " << address;
  }
  std::size_t expected_not_ff = 0;
  for (const auto& entry : c.bytes) {
    expected_not_ff += entry.second != 0xFF ? 1u : 0u;
  }
  EXPECT_EQ(count_not_ff(), expected_not_ff);
}

std::map<std::uint16_t, std::uint8_t>
bytes_at(std::uint16_t first, const std::vector<std::uint8_t>& data)
{
  std::map<std::uint16_t, std::uint8_t> result;
  for (std::size_t i = 0; i < data.size(); ++i) {
    result[static_cast<std::uint16_t>(first + i)] = data[i];
  }
  return result;
}

INSTANTIATE_TEST_SUITE_P(
  Loader, HexLoadAccepts,
  testing::Values(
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
    LoadCase{ "blanks_up_to_the_length_limit", record(0x0300, counting(33)) + " \n" + k_eof,
              bytes_at(0x0300, counting(33)) },
    LoadCase{ "nothing_behind_eof_is_read", k_eof + "no colon here\n:01000002FF", {} },
    LoadCase{ "ctrl_z_behind_eof", k_eof + "\x1A" + "garbage", {} }),
  [](const testing::TestParamInfo<LoadCase>& case_info) { return std::string(case_info.param.name); });

// ---- files that end the process --------------------------------------------

struct FaultCase
{
  const char* name;
  std::string content;
  std::string message; // with LF line ends, as printed
  int status;
};

// Names the case in test listings instead of dumping its bytes.
void
PrintTo(const FaultCase& c, std::ostream* os)
{
  *os << c.name;
}

class HexLoadRejects
  : public HexLoad
  , public testing::WithParamInterface<FaultCase>
{};

TEST_P(HexLoadRejects, PrintsOneMessageAndEnds)
{
  const FaultCase& c = GetParam();
  EXPECT_EQ(load(c.content), c.status);
  EXPECT_EQ(transcript(), crlf(c.message));
  EXPECT_EQ(m_pc.err.text, "");
}

const std::string k_good = ":0100000041BE\n";

INSTANTIATE_TEST_SUITE_P(
  Loader, HexLoadRejects,
  testing::Values(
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
    FaultCase{ "34_data_bytes", record(0x0000, counting(34)) + "\n" + k_eof, "invalid Line 2: no ':'\n", 3 },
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
    FaultCase{ "checksum_not_hex", ":0100000041+E\n" + k_eof, "invalid Line 1: invalid hex digit in cs_soll\n", 3 }),
  [](const testing::TestParamInfo<FaultCase>& case_info) { return std::string(case_info.param.name); });

// ---- what happens around a fault and at the end ----------------------------

TEST_F(HexLoad, StoresARecordsBytesBeforeItsChecksumIsCompared)
{
  EXPECT_EQ(load(":0300100001020300\n" + k_eof), 3);
  EXPECT_EQ(at(0x0010), 0x01);
  EXPECT_EQ(at(0x0012), 0x03);
}

TEST_F(HexLoad, FillsTheWholeImageWithFfBeforeEachLoad)
{
  ASSERT_EQ(load(record(0x4000, counting(16)) + "\n" + k_eof), -1);
  ASSERT_EQ(count_not_ff(), 16u);
  ASSERT_EQ(load(record(0x0000, { 0x12 }) + "\n" + k_eof), -1);
  EXPECT_EQ(count_not_ff(), 1u);
  EXPECT_EQ(at(0x4001), 0xFF);
}

TEST_F(HexLoad, LeavesTheStreamBehindTheEofRecord)
{
  ASSERT_EQ(load(k_good + k_eof + "next line\n"), -1);
  char line[80];
  ASSERT_NE(pc::dos_fgets(line, sizeof line, m_file), nullptr);
  EXPECT_STREQ(line, "next line\n");
}

TEST_F(HexLoad, CountsEveryLineIncludingTheLastPieceOfALongOne)
{
  // 79 characters of a 34-byte record, then its line end as line 3.
  const std::string content = k_good + record(0x0100, counting(34)) + "\n" + k_eof;
  EXPECT_EQ(load(content), 3);
  EXPECT_EQ(transcript(), "invalid Line 3: no ':'\r\n");
  EXPECT_EQ(at(0x0100 + 33), 33) << "the 34-byte record itself was loaded";
}

TEST_F(HexLoad, CrLfFileLoadsLikeTheSameFileWithLf)
{
  std::string lf;
  for (std::uint16_t a = 0; a < 0x200; a += 16) {
    lf += record(a, counting(16, static_cast<std::uint8_t>(a * 7))) + "\n";
  }
  lf += k_eof;
  ASSERT_EQ(load(lf), -1);
  std::vector<std::uint8_t> with_lf(0x200);
  for (std::uint16_t a = 0; a < 0x200; ++a) {
    with_lf[a] = at(a);
  }
  ASSERT_EQ(load(crlf(lf)), -1);
  for (std::uint16_t a = 0; a < 0x200; ++a) {
    ASSERT_EQ(at(a), with_lf[a]) << "at " << a;
  }
}

} // namespace
