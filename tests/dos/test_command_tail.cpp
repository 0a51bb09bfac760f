// The DOS command tail cut into arguments.
#include "dos/command_tail.h"

#include "tests/support/case_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tail is copied into a writable buffer ending in NUL. argv gets room + 1 slots, all starting
// as null, and only the first count pointers become strings.
std::vector<std::string>
split(const std::string& tail, int room = 8)
{
  std::vector<char> text(tail.begin(), tail.end());
  text.push_back('\0');
  std::vector<char*> argv(static_cast<std::size_t>(room) + 1, nullptr);
  const int count = dos::split_command_tail(text.data(), argv.data(), room);
  return { argv.begin(), argv.begin() + count };
}

// name becomes the generated test's name. arguments is the exact list expected from tail.
struct TailCase
{
  const char* name;
  std::string tail;
  std::vector<std::string> arguments;
};

class CommandTail : public testing::TestWithParam<TailCase>
{};

TEST_P(CommandTail, CutsAsADosCRuntimeDoes)
{
  // The default room of 8 is more than any case needs, so these cases never hit the dropping of
  // extra arguments.
  EXPECT_EQ(split(GetParam().tail), GetParam().arguments);
}

// The cases cover quotes that group blanks or join inside a word, and empty quotes that still
// count as an argument. They also check that a backslash escapes only a quote and that bytes above
// 7Fh pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
  Dos, CommandTail,
  testing::Values(TailCase{ "empty", "", {} }, TailCase{ "only_blanks", " \t ", {} },
                  TailCase{ "as_the_shell_passes_it", " 2 kt9_2k.hex", { "2", "kt9_2k.hex" } },
                  TailCase{ "tabs_and_runs_of_blanks", "\t1   2\t\t3 ", { "1", "2", "3" } },
                  TailCase{ "quotes_group_blanks", " 2 \"my file.hex\"", { "2", "my file.hex" } },
                  TailCase{ "quotes_inside_a_word", " a\"b c\"d", { "ab cd" } },
                  TailCase{ "empty_quotes_are_an_argument", " \"\" x", { "", "x" } },
                  TailCase{ "escaped_quote", " say\\\"hi\\\"", { "say\"hi\"" } },
                  TailCase{ "unclosed_quote_runs_to_the_end", " \"a b", { "a b" } },
                  TailCase{ "backslashes_alone_stay", " C:\\DIR\\FILE.HEX", { "C:\\DIR\\FILE.HEX" } },
                  TailCase{ "code_page_437_bytes_stay",
                            " \x81"
                            "ber",
                            { "\x81"
                              "ber" } }),
  [](const testing::TestParamInfo<TailCase>& case_info) { return std::string(case_info.param.name); });

TEST(CommandTailRoom, ArgumentsBeyondTheRoomAreDropped)
{
  // With room 2, only "a" and "b" of four words are returned. With room 0, nothing is returned at
  // all.
  EXPECT_EQ(split(" a b c d", 2), (std::vector<std::string>{ "a", "b" }));
  EXPECT_EQ(split(" a b", 0), (std::vector<std::string>{}));
}

} // namespace
