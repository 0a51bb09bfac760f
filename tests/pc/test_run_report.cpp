// The run's report from what the PC saw on the tool's line: the rate
// search, each frame's answer read from what the tool sent next, and the
// text of the JSON.
#include "pc/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const pc::LineFormat k_9600 = pc::line_format(9600);
const pc::LineFormat k_38400 = pc::line_format(38400);

class RunReportTest : public testing::Test
{
protected:
  RunReportTest()
    : report(setup())
  {
    report.port_looked_up(2);
  }

  static pc::ReportSetup setup()
  {
    pc::ReportSetup s;
    s.path = "/tmp/r.json";
    s.wired_to[1] = "kt9:rate=\"x\"";
    s.arguments = { "2", "f\x01\"\\\xC3\xBC\xFF.hex" };
    return s;
  }

  void send(const std::string& bytes, pc::LineFormat f = k_38400)
  {
    for (const char c : bytes) {
      report.line_byte(2, true, pc::LineByte{ static_cast<std::uint8_t>(c), f }, static_cast<std::uint8_t>(c), ++now);
    }
  }
  void hear(const std::string& bytes, pc::LineFormat f = k_38400)
  {
    for (const char c : bytes) {
      report.line_byte(2, false, pc::LineByte{ static_cast<std::uint8_t>(c), f }, static_cast<std::uint8_t>(c), ++now);
    }
  }
  // A frame for the block at `address`, its data all `fill`.
  void frame(std::uint16_t address, char fill = 0x11)
  {
    std::string f = "!";
    f += static_cast<char>(address >> 15);
    f += static_cast<char>((address >> 8) & 0x7F);
    f += static_cast<char>(address & 0xFF);
    f += std::string(16, fill);
    f += '\0'; // the sum is not checked here
    send(f);
  }
  // The member `key`'s value as written.
  std::string member(const std::string& json, const std::string& key)
  {
    const std::size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) {
      return "(missing)";
    }
    const std::size_t from = at + key.size() + 4;
    std::string value = json.substr(from, json.find('\n', from) - from);
    if (value.ends_with(",")) {
      value.pop_back();
    }
    return value;
  }
  void search_at_9600()
  {
    send("\r", pc::line_format(9600));
    hear("x", pc::line_format(9600));
    send("\r\r", pc::line_format(38400));
    send("Download\r\r", k_9600);
    hear("Download\r\nKT9 loader at 38400 Bd, load...\r\n", k_9600);
  }

  pc::RunReport report;
  pc::Nanos now = 0;
};

TEST_F(RunReportTest, RatesInTheOrderTriedAndTheRateThatBroughtTheLoaderText)
{
  search_at_9600();
  const std::string json = report.json(2, 0, now);
  EXPECT_EQ(member(json, "rates_tried"), "[9600, 38400, 9600]");
  EXPECT_EQ(member(json, "rate_answered"), "9600");
  EXPECT_EQ(member(json, "ending"), "\"not-responding\"");
  EXPECT_EQ(member(json, "switch"), "0.000000");
  EXPECT_EQ(member(json, "transfer"), "null");
}

// 'b' at the bank's first block sends that block again, as 'E' does: the
// last answer byte that came tells them apart.
TEST_F(RunReportTest, EachAnswerReadFromWhatTheToolSendsNext)
{
  search_at_9600();
  frame(0x0000);
  hear("#?"); // a stray byte, then the answer
  frame(0x0010);
  hear("E");
  frame(0x0010); // resend
  hear("?");
  frame(0x0020);
  hear("b");
  frame(0x0000); // restart: an earlier block
  hear("b");
  frame(0x0000); // restart at the bank's first block itself
  hear("??");    // the answer and a second '?'
  frame(0x0010);
  hear("?");
  frame(0x0020);
  hear("?");
  frame(0x8000, static_cast<char>(0xFF)); // an empty block does not count
  hear("?");
  send("...");
  hear("\r\nKT9 loader done\r\n");
  const std::string json = report.json(0, 0, now);
  EXPECT_EQ(member(json, "frames_sent"), "9");
  EXPECT_EQ(member(json, "resends"), "1");
  EXPECT_EQ(member(json, "bank_restarts"), "2");
  EXPECT_EQ(member(json, "bytes_not_taken"), "2");
  EXPECT_EQ(member(json, "blocks_in_image"), "3");
  EXPECT_EQ(member(json, "blocks_taken"), "3");
}

TEST_F(RunReportTest, AnUnansweredFrameIsNotTakenNorTheImageKnown)
{
  search_at_9600();
  frame(0x0000);
  hear("?");
  frame(0x0010);
  hear("#~*");
  const std::string json = report.json(1, 0, now);
  EXPECT_EQ(member(json, "ending"), "\"escape\"");
  EXPECT_EQ(member(json, "blocks_taken"), "1");
  EXPECT_EQ(member(json, "blocks_in_image"), "null");
  EXPECT_EQ(member(json, "bytes_not_taken"), "3");
  EXPECT_EQ(member(json, "finish"), "null");
}

TEST_F(RunReportTest, TextIsJsonWhateverTheArgumentsHold)
{
  const std::string json = report.json(130, 0, now);
  EXPECT_EQ(member(json, "arguments"), "[\"2\", \"f\\u0001\\\"\\\\\xC3\xBC\\ufffd.hex\"]");
  EXPECT_EQ(member(json, "wired_to"), "\"kt9:rate=\\\"x\\\"\"");
  EXPECT_EQ(member(json, "ending_text"), "\"ended by signal 2 (SIGINT)\"");
  EXPECT_EQ(member(json, "signal"), "2");
}

} // namespace
