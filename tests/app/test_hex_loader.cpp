// The HEX image loader: what it accepts, what it stores, and how it ends on a fault.
#include "app/hex_loader.h"
#include "app/rom_image.h"

#include "tests/app/hex_cases.h"
#include "tests/app/hex_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using hex_cases::FaultCase;
using hex_cases::k_eof;
using hex_cases::k_good;
using hex_cases::LoadCase;
using hex_text::counting;
using hex_text::crlf;
using hex_text::record;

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

  testing_support::TempDir m_dir;
  testing_support::TestMachine m_pc;
  pc::DosFile* m_file = nullptr;
};

// ---- files that load -------------------------------------------------------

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

INSTANTIATE_TEST_SUITE_P(Loader, HexLoadAccepts, testing::ValuesIn(hex_cases::load_cases()),
                         [](const testing::TestParamInfo<LoadCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// ---- files that end the process --------------------------------------------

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

INSTANTIATE_TEST_SUITE_P(Loader, HexLoadRejects, testing::ValuesIn(hex_cases::fault_cases()),
                         [](const testing::TestParamInfo<FaultCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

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

// A line that fills the 79-character piece leaves its line end (and any
// blanks before it) for the next read: that is the rest of the line, not a
// line of its own.
TEST_F(HexLoad, TheLineEndOfALineThatFillsThePieceIsNotALine)
{
  // 79 characters of a 34-byte record, then its line end.
  EXPECT_EQ(load(k_good + record(0x0100, counting(34)) + "\n" + k_eof), -1) << transcript();
  EXPECT_EQ(at(0x0100 + 33), 33);
  // A 32-byte record with blanks up to 79 characters, and with blanks past them.
  EXPECT_EQ(load(record(0x0200, counting(32)) + "    \n" + k_eof), -1) << transcript();
  EXPECT_EQ(load(record(0x0200, counting(32)) + std::string(90, ' ') + "\r\n" + k_eof), -1) << transcript();
  EXPECT_EQ(at(0x0200 + 31), 31);
  // The lines after it keep their numbers.
  EXPECT_EQ(load(k_good + record(0x0100, counting(34)) + "\nno colon\n" + k_eof), 3);
  EXPECT_EQ(transcript(), "invalid Line 3: no ':'\r\n");
}

TEST_F(HexLoad, WhatFollowsAFullPieceOtherThanBlanksIsALineOfItsOwn)
{
  EXPECT_EQ(load(k_good + record(0x0100, counting(34)) + "x\n" + k_eof), 3);
  EXPECT_EQ(load(k_good + record(0x0100, counting(34)) + k_good + k_eof), 3);
  EXPECT_EQ(transcript(), "invalid Line 3: no ':'\r\ninvalid Line 3: text after the checksum\r\n");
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
