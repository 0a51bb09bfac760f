// Against kt9sim on pseudo-terminals, in real time: examples/flash-boards
// with four boards at once, one of them silent; and the waveform and the
// report of a run in the real clock.
#include "tests/e2e/real_time_support.h"
#include "tests/e2e/run_tool.h"
#include "tests/e2e/sigrok.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// The sample's first eight blocks: a second or two per board.
std::string
eight_blocks()
{
  // Keeps at most the first eight lines of the sample, so a shorter file gives fewer blocks rather
  // than an error.
  std::istringstream sample(read_file(std::string(TAVISRO_EXAMPLES_DIR) + "/kt9_2k.hex"));
  std::string hex;
  std::string line;
  for (int i = 0; i < 8 && std::getline(sample, line); ++i) {
    hex += line + "\n";
  }
  // An Intel HEX end-of-file record closes the truncated text, so it is still a complete HEX file.
  return hex + ":00000001FF\n";
}

TEST(ManyBoards, OneLinePerBoardFromTheReportsAndAFailureForTheSilentOne)
{
  const TempDir dir;
  dir.write("fw.hex", eight_blocks());

  // Board 2 is expected to report 19200 with one resend, and board 3 (rate=none) is the silent
  // one; boards 1 and 4 run with defaults.
  const std::array<const char*, 4> options = { "", "rate=19200,reply=E@2", "rate=none", "" };
  // Each board gets its own home directory, and both vectors keep their objects alive until the
  // test ends.
  std::vector<std::unique_ptr<TempDir>> homes;
  std::vector<std::unique_ptr<e2e::Kt9Sim>> boards;
  e2e::RunOptions run;
  run.argv = { FLASH_BOARDS_SCRIPT, "fw.hex" };
  for (const char* o : options) {
    homes.push_back(std::make_unique<TempDir>());
    boards.push_back(std::make_unique<e2e::Kt9Sim>(KT9SIM_BINARY, *homes.back(), o));
    // The slave paths follow the script name and HEX file in the same order as the options, so
    // board N on the output is options[N-1].
    run.argv.push_back(boards.back()->slave());
  }
  run.working_directory = dir.path().string();
  run.environment = { { "TAVISRO", TAVISRO_BINARY }, { "REPORTS", "out" } };
  for (int n = 1; n <= 4; ++n) {
    run.environment.emplace_back("TAVISRO_COM" + std::to_string(n), "");
  }
  run.time_limit = std::chrono::seconds(60);
  const e2e::RunResult result = e2e::run_tool(run);

  // The one failing board makes the whole run end with status 1, yet standard error must stay
  // empty.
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
    // rfind(..., 0) == 0 checks a prefix: "board N", two spaces, then that board's slave path.
    EXPECT_EQ(l.rfind("board " + std::to_string(i + 1) + "  " + boards[i]->slave(), 0), 0u) << l;
    if (i == 2) {
      EXPECT_NE(l.find("FAILED   status   2 not-responding"), std::string::npos) << l;
    } else {
      EXPECT_NE(l.find("ok       status   0 complete"), std::string::npos) << l;
      // The E reply costs board 2 one resend, so it sends 9 frames instead of the 8 blocks.
      EXPECT_NE(l.find(i == 1 ? "rate 19200  frames    9  resends 1" : "rate  9600  frames    8  resends 0"),
                std::string::npos)
        << l;
    }
    EXPECT_NE(read_file(dir.path() / "out" / ("board-" + std::to_string(i + 1) + ".txt")).find("Tavisro Version 1.1"),
              std::string::npos);
  }
  // What the boards hold: the eight blocks, where the run said so.
  for (std::size_t i = 0; i < 4; ++i) {
    // The silent board's memory must not start with the same two bytes as the loaded ones; the
    // other three must.
    const std::string memory = boards[i]->stop_and_read_image();
    ASSERT_EQ(memory.size(), 65536u);
    EXPECT_EQ(memory.substr(0, 2) == std::string("\x02\x01", 2), i != 2) << i;
  }
}

TEST(RealClock, WaveformAndReportOfARunOnAPseudoTerminal)
{
  REQUIRE_SIGROK();
  const TempDir dir;
  dir.write("fw.hex", eight_blocks());
  const TempDir home;
  // The E at frame 3 shows up in the report below as one resend and nine frames sent.
  e2e::Kt9Sim board(KT9SIM_BINARY, home, "reply=E@3");
  const std::string vcd = (dir.path() / "lines.vcd").string();
  e2e::RunOptions run;
  run.argv = { TAVISRO_BINARY, "2", "fw.hex" };
  run.working_directory = dir.path().string();
  run.environment = {
    { "TAVISRO_COM1", "" }, { "TAVISRO_COM2", board.slave() }, { "TAVISRO_VCD", vcd }, { "TAVISRO_REPORT", "run.json" }
  };
  run.time_limit = std::chrono::seconds(60);
  const e2e::RunResult result = e2e::run_tool(run);
  ASSERT_EQ(result.exit_status, 0) << result.err;

  const std::string report = read_file(dir.path() / "run.json");
  // These are plain substring checks, so each member must appear with exactly this spacing.
  for (const char* member : { "\"clock\": \"real\"", "\"frames_sent\": 9", "\"resends\": 1", "\"blocks_in_image\": 8",
                              "\"rate_answered\": 9600" }) {
    EXPECT_NE(report.find(member), std::string::npos) << member << " in\n" << report;
  }
  EXPECT_TRUE(e2e::contains(e2e::sigrok_bytes(vcd, "com2_txd", 9600), e2e::bytes_of("\r\r\rDownload\r\r")));
  // The same receive line is decoded twice: at 9600 for the loader's announcement, then at 38400
  // for what follows the rate change.
  EXPECT_TRUE(e2e::contains(e2e::sigrok_bytes(vcd, "com2_rxd", 9600), e2e::bytes_of("loader at 38400 Bd, load...")));
  // Every reply and the loader's last words, at the PC's own times.
  EXPECT_TRUE(
    e2e::contains(e2e::sigrok_bytes(vcd, "com2_rxd", 38400), e2e::bytes_of("??E??????\r\nKT9 loader done\r\n")));
}

} // namespace
