// examples/flash-boards: four boards at once, each a kt9sim on its own
// pseudo-terminal, one of them silent. Real time, a few seconds.
#include "tests/e2e/real_time_support.h"
#include "tests/e2e/run_tool.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(ManyBoards, OneLinePerBoardFromTheReportsAndAFailureForTheSilentOne)
{
  // Eight blocks of the sample: a second or two per board.
  const TempDir dir;
  std::istringstream sample(read_file(std::string(TAVISRO_EXAMPLES_DIR) + "/kt9_2k.hex"));
  std::string hex;
  std::string line;
  for (int i = 0; i < 8 && std::getline(sample, line); ++i) {
    hex += line + "\n";
  }
  hex += ":00000001FF\n";
  dir.write("fw.hex", hex);

  const std::array<const char*, 4> options = { "", "rate=19200,reply=E@2", "rate=none", "" };
  std::vector<std::unique_ptr<TempDir>> homes;
  std::vector<std::unique_ptr<e2e::Kt9Sim>> boards;
  e2e::RunOptions run;
  run.argv = { FLASH_BOARDS_SCRIPT, "fw.hex" };
  for (const char* o : options) {
    homes.push_back(std::make_unique<TempDir>());
    boards.push_back(std::make_unique<e2e::Kt9Sim>(KT9SIM_BINARY, *homes.back(), o));
    run.argv.push_back(boards.back()->slave());
  }
  run.working_directory = dir.path().string();
  run.environment = { { "TAVISRO", TAVISRO_BINARY }, { "REPORTS", "out" } };
  for (int n = 1; n <= 4; ++n) {
    run.environment.emplace_back("TAVISRO_COM" + std::to_string(n), "");
  }
  run.time_limit = std::chrono::seconds(60);
  const e2e::RunResult result = e2e::run_tool(run);

  EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  std::istringstream lines(result.out);
  std::vector<std::string> board_lines;
  for (std::string l; std::getline(lines, l);) {
    board_lines.push_back(l);
  }
  ASSERT_EQ(board_lines.size(), 4u) << result.out;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& l = board_lines[i];
    EXPECT_EQ(l.rfind("board " + std::to_string(i + 1) + "  " + boards[i]->slave(), 0), 0u) << l;
    if (i == 2) {
      EXPECT_NE(l.find("FAILED   status   2 not-responding"), std::string::npos) << l;
    } else {
      EXPECT_NE(l.find("ok       status   0 complete"), std::string::npos) << l;
      EXPECT_NE(l.find(i == 1 ? "rate 19200  frames    9  resends 1" : "rate  9600  frames    8  resends 0"),
                std::string::npos)
        << l;
    }
    EXPECT_NE(read_file(dir.path() / "out" / ("board-" + std::to_string(i + 1) + ".txt")).find("Tavisro Version 1.1"),
              std::string::npos);
  }
  // What the boards hold: the eight blocks, where the run said so.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string memory = boards[i]->stop_and_read_image();
    ASSERT_EQ(memory.size(), 65536u);
    EXPECT_EQ(memory.substr(0, 2) == std::string("\x02\x01", 2), i != 2) << i;
  }
}

} // namespace
