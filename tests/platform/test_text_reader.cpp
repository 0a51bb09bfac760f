// DOS text-mode reading: the same lines as the C library's fgets() on a
// stream opened in text mode, whatever size the reads come in.
#include "platform/text_reader.h"

#include "tests/support/case_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file's bytes, handed out at most `chunk` at a time; -1 models a read error.
struct Source
{
  // Each read hands out bytes starting at `at`. The whole file content stays in `bytes`.
  std::string bytes;
  int chunk = 256;
  std::size_t at = 0;
  bool fail_at_end = false;

  // Copies the smallest of `size`, `chunk` and what is left. A chunk of 1 therefore splits every
  // CR LF pair across two calls. Once the bytes run out it returns 0, or -1 when fail_at_end is
  // set.
  static int read(void* context, std::uint8_t* buffer, int size)
  {
    auto& self = *static_cast<Source*>(context);
    if (self.at == self.bytes.size()) {
      return self.fail_at_end ? -1 : 0;
    }
    const std::size_t n =
      std::min({ static_cast<std::size_t>(size), static_cast<std::size_t>(self.chunk), self.bytes.size() - self.at });
    std::memcpy(buffer, self.bytes.data() + self.at, n);
    self.at += n;
    return static_cast<int>(n);
  }
};

// Every line gets() hands out with a buffer of `size`, until it says the end.
std::vector<std::string>
lines(const std::string& bytes, int size, int chunk)
{
  // Aggregate order is bytes, chunk, at, fail_at_end, so the reader starts at byte 0 and the file
  // ends with 0, not an error.
  Source source{ bytes, chunk };
  dos::TextReader reader(&Source::read, &source);
  std::vector<std::string> out;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  while (reader.gets(buffer.data(), size) != nullptr) {
    // The std::string stops at the first NUL. That is why zero_bytes_are_read expects only "a"
    // from the single line "a\0b\n".
    out.emplace_back(buffer.data());
    // Caps the output so a reader that never reports the end fails the comparison instead of
    // looping forever.
    if (out.size() > 1000) {
      break;
    }
  }
  return out;
}

struct ReadCase
{
  const char* name;
  std::string bytes;
  std::vector<std::string> expected; // with an 80-byte buffer
};

using TextReading = testing_support::CaseTable<ReadCase>;

TEST_P(TextReading, GivesTheLinesFgetsGives)
{
  // Chunks of 1, 2, 3 and 7 put read boundaries inside CR LF pairs and before a Ctrl-Z, while 256
  // hands out each file at once. The lines must come out the same for all of them.
  for (const int chunk : { 1, 2, 3, 7, 256 }) {
    EXPECT_EQ(lines(c.bytes, 80, chunk), c.expected) << "reads of " << chunk;
  }
}

// Only a CR directly before LF is dropped: "a\r\r\n" keeps one CR, and a CR at the end or before
// Ctrl-Z stays in the text. Ctrl-Z ends the file even in the middle of a line.
INSTANTIATE_TEST_SUITE_P(
  Dos, TextReading,
  testing::Values(ReadCase{ "empty_file", "", {} }, ReadCase{ "lf_lines", "a\nbc\n", { "a\n", "bc\n" } },
                  ReadCase{ "crlf_reads_as_lf", "a\r\nbc\r\n", { "a\n", "bc\n" } },
                  ReadCase{ "lone_cr_is_a_character", "a\rb\r\n", { "a\rb\n" } },
                  ReadCase{ "cr_cr_lf", "a\r\r\n", { "a\r\n" } }, ReadCase{ "cr_at_the_end", "a\r", { "a\r" } },
                  ReadCase{ "last_line_without_end", "a\nlast", { "a\n", "last" } },
                  ReadCase{ "ctrl_z_ends_the_file",
                            "a\n\x1A"
                            "b\n",
                            { "a\n" } },
                  ReadCase{ "ctrl_z_inside_a_line",
                            "ab\x1A"
                            "cd\n",
                            { "ab" } },
                  ReadCase{ "cr_before_ctrl_z",
                            "a\r\x1A"
                            "b",
                            { "a\r" } },
                  ReadCase{ "zero_bytes_are_read", std::string("a\0b\n", 4), { "a" } },
                  ReadCase{ "empty_lines", "\n\r\n\n", { "\n", "\n", "\n" } }),
  [](const testing::TestParamInfo<ReadCase>& case_info) { return std::string(case_info.param.name); });

TEST(TextReader, LongLinesComeInPiecesOfSizeMinusOne)
{
  // A buffer of 4 holds 3 characters and the NUL. With one-byte reads the CR arrives once the
  // buffer is full, yet the pair still comes out as one "\n" in the next line.
  EXPECT_EQ(lines("abcdefg\n", 4, 256), (std::vector<std::string>{ "abc", "def", "g\n" }));
  EXPECT_EQ(lines("abc\r\n", 4, 1), (std::vector<std::string>{ "abc", "\n" }));
}

TEST(TextReader, SizeOneGivesEmptyTextsAndSizeZeroNothing)
{
  Source source{ "ab" };
  dos::TextReader reader(&Source::read, &source);
  char buffer[4] = { 'x', 'x', 'x', 'x' };
  // Size 1 leaves room only for the NUL. The call succeeds with an empty text and consumes
  // nothing, as the later "ab" shows. Size 0 returns null without ending the file.
  ASSERT_EQ(reader.gets(buffer, 1), buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(reader.gets(buffer, 0), nullptr);
  ASSERT_NE(reader.gets(buffer, 4), nullptr);
  EXPECT_STREQ(buffer, "ab");
}

TEST(TextReader, AReadErrorEndsTheFileAndStaysTheEnd)
{
  // Fields in order: bytes, chunk 256, start at 0, and -1 instead of 0 once the bytes run out.
  Source source{ "a\nb", 256, 0, true };
  dos::TextReader reader(&Source::read, &source);
  char buffer[8];
  ASSERT_NE(reader.gets(buffer, 8), nullptr);
  ASSERT_NE(reader.gets(buffer, 8), nullptr);
  EXPECT_STREQ(buffer, "b");
  // The read error after "b" ended the second line. The third call reports the end.
  EXPECT_EQ(reader.gets(buffer, 8), nullptr);
  // Once the end has been reported, a working source with new bytes does not bring the reader
  // back.
  source.fail_at_end = false;
  source.bytes += "more\n";
  EXPECT_EQ(reader.gets(buffer, 8), nullptr) << "nothing is read after the end";
}

} // namespace
