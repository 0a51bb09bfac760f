// Reading a file in DOS text mode, as the tool's fgets sees it.
#include "pc/text_file.h"

#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// One file and what gets() yields from it at a given buffer size; both the host-file test and the
// in-memory test use it.
struct TextCase
{
  const char* name;
  std::string bytes;              // the file's contents
  // As with fgets, at most size - 1 bytes are stored, followed by a terminator; with 80, a piece
  // holds 79.
  int size;                       // the buffer size given to gets()
  std::vector<std::string> lines; // what successive gets() calls return, then nullptr
};

using TextFileReads = testing_support::CaseTable<TextCase>;

// Reads `file` as the case says: each line in turn, then the end for good,
// nothing written past the buffer.
void
expect_reads(pc::TextFile& file, const TextCase& c)
{
  ASSERT_TRUE(file.ok());
  // Eight spare bytes, all '#', so any byte stored past c.size would change buffer[c.size].
  std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, '#');
  for (const std::string& expected : c.lines) {
    // Success returns the buffer itself; ASSERT stops the case at the first missing line.
    ASSERT_EQ(file.gets(buffer.data(), c.size), buffer.data()) << "expected \"" << expected << '"';
    EXPECT_EQ(std::string(buffer.data()), expected);
  }
  EXPECT_EQ(file.gets(buffer.data(), c.size), nullptr);
  EXPECT_EQ(file.gets(buffer.data(), c.size), nullptr) << "the end stays the end";
  EXPECT_EQ(buffer[static_cast<std::size_t>(c.size)], '#') << "nothing written past the buffer";
}

TEST_P(TextFileReads, LineByLineUntilTheEnd)
{
  const testing_support::TempDir dir;
  pc::TextFile file(dir.write("f.txt", c.bytes).c_str());
  expect_reads(file, c);
}

// A file held in memory reads exactly as the host file with the same bytes.
TEST_P(TextFileReads, TheSameFromMemory)
{
  // The same cases, with the bytes given as a pointer and length instead of a path.
  pc::TextFile file(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
  expect_reads(file, c);
}

// One byte short of the 80-byte buffer, so a piece of 79 characters fills it exactly.
const std::string k_79(79, 'x');

// Only a CR right before LF is dropped, so "a\r\r\n" keeps one CR. 1Ah ends the file wherever it
// stands, even inside a line or as the first byte. In crlf_split_across_pieces the size-4 buffer
// takes "xxx", and the CR LF left over still reads as "\n". zero_byte_is_read shows only "a"
// because the string compare stops at the stored zero.
INSTANTIATE_TEST_SUITE_P(
  DosTextMode, TextFileReads,
  testing::Values(TextCase{ "empty_file", "", 80, {} }, TextCase{ "lf_lines", "a\nbc\n", 80, { "a\n", "bc\n" } },
                  TextCase{ "crlf_reads_as_lf", "a\r\nbc\r\n", 80, { "a\n", "bc\n" } },
                  TextCase{ "lone_cr_is_a_character", "a\rb\n", 80, { "a\rb\n" } },
                  TextCase{ "cr_cr_lf", "a\r\r\n", 80, { "a\r\n" } },
                  TextCase{ "cr_at_the_very_end", "a\r", 80, { "a\r" } },
                  TextCase{ "cr_before_ctrl_z",
                            "a\r\x1A"
                            "b\n",
                            80,
                            { "a\r" } },
                  TextCase{ "last_line_without_lf", "a\nlast", 80, { "a\n", "last" } },
                  TextCase{ "empty_lines", "\n\r\n\n", 80, { "\n", "\n", "\n" } },
                  TextCase{ "ctrl_z_ends_the_file",
                            "a\n\x1A"
                            "b\n",
                            80,
                            { "a\n" } },
                  TextCase{ "ctrl_z_inside_a_line",
                            "ab\x1A"
                            "cd\n",
                            80,
                            { "ab" } },
                  TextCase{ "ctrl_z_first",
                            "\x1A"
                            "a\n",
                            80,
                            {} },
                  TextCase{ "long_line_in_79_character_pieces", k_79 + k_79 + "yz\n", 80, { k_79, k_79, "yz\n" } },
                  TextCase{ "exactly_79_then_its_line_end", k_79 + "\r\n", 80, { k_79, "\n" } },
                  TextCase{ "crlf_split_across_pieces", std::string(3, 'x') + "\r\n", 4, { "xxx", "\n" } },
                  TextCase{ "zero_byte_is_read", std::string("a\0b\n", 4), 80, { "a" } },
                  TextCase{ "high_bytes_are_kept", "\x81\xFF\n", 80, { "\x81\xFF\n" } }),
  [](const testing::TestParamInfo<TextCase>& case_info) { return std::string(case_info.param.name); });

TEST(TextFile, ZeroByteIsStoredAndReadingGoesOn)
{
  const testing_support::TempDir dir;
  pc::TextFile file(dir.write("f.txt", std::string("a\0b\nc\n", 6)).c_str());
  char buffer[80];
  ASSERT_NE(file.gets(buffer, sizeof buffer), nullptr);
  // Four bytes are compared, the zero included, since a C string compare would stop at it; the
  // next call then goes on past that line.
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\n", 4));
  ASSERT_NE(file.gets(buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "c\n");
}

TEST(TextFile, BufferOfOneHoldsOnlyTheTerminator)
{
  const testing_support::TempDir dir;
  pc::TextFile file(dir.write("f.txt", "ab\n").c_str());
  char buffer[1] = { 'z' };
  // There is room only for the terminator: the call still succeeds and stores just the zero.
  EXPECT_EQ(file.gets(buffer, 1), buffer);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(TextFile, MissingFileTellsWhy)
{
  const testing_support::TempDir dir;
  pc::TextFile file((dir.path() / "missing.hex").c_str());
  // A failed open keeps the errno in error(), and gets() then gives nullptr.
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error(), ENOENT);
  char buffer[8];
  EXPECT_EQ(file.gets(buffer, sizeof buffer), nullptr);
}

// As DOS refuses it: access denied, "Permission denied" from the C library.
TEST(TextFile, DirectoryCannotBeOpened)
{
  const testing_support::TempDir dir;
  pc::TextFile file(dir.path().c_str());
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error(), EACCES);
}

} // namespace
