#include "kt9/command_line.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Feeds `typed` and returns the lines it completed, joined by '|'.
std::string
lines_of(std::string_view typed)
{
  kt9::CommandLineAssembler assembler;
  std::string lines;
  for (const char ch : typed) {
    if (auto line = assembler.feed(static_cast<std::uint8_t>(ch))) {
      lines += line->too_long ? "<long>" : line->text;
      lines += '|';
    }
  }
  return lines;
}

struct Case
{
  std::string_view typed;
  std::string_view lines;
};

TEST(CommandLineAssembler, CollectsLinesAsTyped)
{
  const Case cases[] = {
    { "\r", "|" },
    { "Download\r\r", "Download||" },
    { "Download\r\n", "Download|" }, // LF is not part of a line
    { "Down\nload\r", "Download|" },
    { "Downloadx\x08\r", "Download|" }, // backspace
    { "Downloadx\x7f\r", "Download|" }, // DEL
    { "\x08\x08"
      "Download\r",
      "Download|" },    // backspace on an empty line
    { "Download", "" }, // no CR, no line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(c.typed), c.lines) << "typed: " << testing::PrintToString(std::string(c.typed));
  }
}

TEST(CommandLineAssembler, OverlongLineIsFlaggedAndNextLineStartsClean)
{
  const std::string flood(kt9::k_command_line_max + 1, 'x');
  EXPECT_EQ(lines_of(flood + "Download\r" + "Download\r"), "<long>|Download|");
  // Exactly the limit still fits.
  const std::string full(kt9::k_command_line_max, 'x');
  EXPECT_EQ(lines_of(full + "\r"), full + "|");
}

} // namespace
