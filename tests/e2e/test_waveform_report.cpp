// What a run leaves behind for its user besides the transcript: the lines'
// waveform (TAVISRO_VCD), read back by sigrok's UART decoder, and the run's
// report (TAVISRO_REPORT), checked against its JSON schema for every ending.
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/output_files.h"
#include "pc/vcd_writer.h"
#include "tests/e2e/run_tool.h"
#include "tests/e2e/sigrok.h"
#include "tests/support/case_table.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using e2e::bytes_of;
using e2e::contains;
using e2e::sigrok_bytes;
using testing_support::read_file;
using testing_support::TempDir;

const std::string k_sample = std::string(TAVISRO_EXAMPLES_DIR) + "/kt9_2k.hex";

// tavisro in `dir` with only the given settings of the PC.
e2e::RunResult
run_tavisro(const TempDir& dir, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& settings)
{
  e2e::RunOptions options;
  options.argv.push_back(TAVISRO_BINARY);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.working_directory = dir.path().string();
  options.environment = { { "TAVISRO_COM1", "" },        { "TAVISRO_COM2", "" },  { "TAVISRO_COM3", "" },
                          { "TAVISRO_COM4", "" },        { "TAVISRO_KEYS", "" },  { "TAVISRO_CLOCK", "virtual" },
                          { "TAVISRO_TEST_SIGNAL", "" }, { "TAVISRO_TRACE", "" }, { "TAVISRO_VCD", "" },
                          { "TAVISRO_REPORT", "" },      { "TAVISRO_CPU_NS", "" } };
  for (const auto& [name, value] : settings) {
    bool found = false;
    for (auto& setting : options.environment) {
      if (setting.first == name) {
        setting.second = value;
        found = true;
      }
    }
    if (!found) {
      options.environment.emplace_back(name, value);
    }
  }
  return e2e::run_tool(options);
}

// ---------------------------------------------------------------------------
// The waveform, decoded by sigrok.

// The bytes the trace saw on COM2 in one direction at one rate, in order.
std::vector<std::uint8_t>
traced_bytes(const std::string& trace, const std::string& direction, unsigned rate)
{
  std::vector<std::uint8_t> bytes;
  std::istringstream lines(trace);
  const std::string wanted = " " + direction + " COM2 " + std::to_string(rate) + " ";
  for (std::string line; std::getline(lines, line);) {
    // "000000261458 tx COM2 38400 8N1 0D"
    if (line.find(wanted) != std::string::npos) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(line.size() - 2), nullptr, 16)));
    }
  }
  return bytes;
}

TEST(Waveform, SigrokReadsEveryByteOfADownloadAtEachRate)
{
  REQUIRE_SIGROK();
  const TempDir dir;
  const std::string vcd = (dir.path() / "lines.vcd").string();
  const std::string trace = (dir.path() / "trace.txt").string();
  const e2e::RunResult run =
    run_tavisro(dir, { "2", k_sample },
                { { "TAVISRO_COM2", "kt9:reply=E@3,extra=5" }, { "TAVISRO_VCD", vcd }, { "TAVISRO_TRACE", trace } });
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string traced = read_file(trace);

  // The search at 9600: three wake-ups, the loader request, and the device's
  // echo and loader text on the other line.
  const std::vector<std::uint8_t> sent_9600 = sigrok_bytes(vcd, "com2_txd", 9600);
  EXPECT_TRUE(contains(sent_9600, bytes_of("\r\r\rDownload\r\r")));
  EXPECT_TRUE(contains(sent_9600, traced_bytes(traced, "tx", 9600)));
  const std::vector<std::uint8_t> heard_9600 = sigrok_bytes(vcd, "com2_rxd", 9600);
  EXPECT_TRUE(contains(heard_9600, bytes_of("Download\r\nKT9 loader at 38400 Bd, load...\r\n")));
  EXPECT_TRUE(contains(heard_9600, traced_bytes(traced, "rx", 9600)));

  // The transfer at 38400: every frame (128 blocks, a resend) and the end
  // marker as sent, and every reply, the extra one included, as received.
  const std::vector<std::uint8_t> frames = traced_bytes(traced, "tx", 38400);
  ASSERT_EQ(frames.size(), 129u * 21u + 3u);
  EXPECT_TRUE(contains(sigrok_bytes(vcd, "com2_txd", 38400), frames));
  const std::vector<std::uint8_t> replies = traced_bytes(traced, "rx", 38400);
  ASSERT_TRUE(contains(replies, bytes_of("??E???")));
  EXPECT_TRUE(contains(sigrok_bytes(vcd, "com2_rxd", 38400), replies));
}

// Another frame format than the tool's 8N1, on a PC of its own: a program
// sets COM1 to 7E1 at 19200 with DTR and RTS, sends a text, and a peer
// answers in 8O2 at 115200. sigrok reads both back with the matching
// options and checks the parity itself.
TEST(Waveform, SigrokReadsOtherFrameFormatsWithTheMatchingOptions)
{
  REQUIRE_SIGROK();
  const TempDir dir;
  const std::string path = (dir.path() / "formats.vcd").string();
  const std::string text = "Seven bits, even parity: 0123 ~!";
  const std::string answer = "\x01\x80\xFF eight, odd, two";
  const pc::LineFormat seven_even = pc::line_format(19200, 0x02 | pc::k_lcr_parity_enable | pc::k_lcr_even_parity);
  const pc::LineFormat eight_odd_two =
    pc::line_format(115200, 0x03 | pc::k_lcr_parity_enable | pc::k_lcr_two_stop_bits);
  {
    testing_support::TestMachine pc_under_test;
    pc::Machine& machine = pc_under_test.machine;
    auto peer = std::make_unique<pc::ScriptedPeer>();
    peer->send_text_at(3 * pc::k_millisecond, answer, eight_odd_two);
    machine.wire(1, std::move(peer));
    std::string why;
    std::FILE* file = pc::open_owned_file(path, pc::k_vcd_file, why);
    ASSERT_NE(file, nullptr) << why;
    machine.set_vcd_file(file, path);
    const std::uint16_t base = 0x3F8;
    machine.out(base + 3, 0x80 | seven_even.frame); // the divisor latch
    machine.out(base + 0, static_cast<std::uint8_t>(seven_even.divisor));
    machine.out(base + 1, 0);
    machine.out(base + 3, seven_even.frame);
    machine.out(base + 4, 0x03); // DTR and RTS
    for (const char c : text) {
      while ((machine.in(base + 5) & 0x20) == 0) {
      }
      machine.out(base + 0, static_cast<std::uint8_t>(c));
    }
    while ((machine.in(base + 5) & 0x40) == 0) {
    }
    machine.out(base + 4, 0x02); // DTR off
    // In loop-back nothing reaches the cable.
    machine.out(base + 4, 0x12);
    machine.out(base + 0, 'X');
    while ((machine.in(base + 5) & 0x40) == 0) {
    }
    machine.shutdown();
  }
  EXPECT_EQ(sigrok_bytes(path, "com1_txd", 19200, ":data_bits=7:parity=even"), bytes_of(text));
  EXPECT_EQ(sigrok_bytes(path, "com1_rxd", 115200, ":parity=odd:stop_bits=2.0"), bytes_of(answer));
  const std::string vcd = read_file(path);
  EXPECT_NE(vcd.find("$var wire 1 # com1_dtr $end"), std::string::npos);
  const std::size_t dtr_on = vcd.find("\n1#\n");
  EXPECT_NE(dtr_on, std::string::npos);
  EXPECT_NE(vcd.find("\n0#\n", dtr_on), std::string::npos);

  // The decoder checks parity itself: with the wrong parity every byte is flagged.
  e2e::RunOptions options;
  options.argv = { SIGROK_CLI_BINARY,
                   "-I",
                   "vcd:downsample=100",
                   "-i",
                   path,
                   "-P",
                   "uart:baudrate=19200:rx=com1_txd:data_bits=7:parity=odd",
                   "-A",
                   "uart=rx-parity-err" };
  const e2e::RunResult wrong = e2e::run_tool(options);
  std::size_t errors = 0;
  for (std::size_t at = wrong.out.find("uart-1:"); at != std::string::npos; at = wrong.out.find("uart-1:", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, text.size()) << wrong.out;
}

TEST(Waveform, FollowsTheTraceRulesForItsFile)
{
  const TempDir dir;
  const std::string hex = dir.write("fw.hex", read_file(k_sample));
  // Not ours: refused at set-up, left alone, nothing else done.
  const e2e::RunResult refused =
    run_tavisro(dir, { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_VCD", hex } });
  EXPECT_EQ(refused.exit_status, 125);
  EXPECT_NE(refused.err.find("TAVISRO_VCD=" + hex + ": holds something other than a tavisro waveform"),
            std::string::npos)
    << refused.err;
  EXPECT_EQ(read_file(hex), read_file(k_sample));
  // An earlier waveform is written over; one file cannot be two outputs.
  const std::string vcd = dir.write("old.vcd", std::string(pc::k_vcd_header) + "#0\n");
  const e2e::RunResult again =
    run_tavisro(dir, { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_VCD", vcd } });
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_NE(read_file(vcd).find("$var wire 1 ! com2_txd $end"), std::string::npos);
  const std::string both = (dir.path() / "both").string();
  const e2e::RunResult twice = run_tavisro(
    dir, { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_VCD", both }, { "TAVISRO_TRACE", both } });
  EXPECT_EQ(twice.exit_status, 125);
  EXPECT_NE(twice.err.find("TAVISRO_VCD=" + both + ": is also TAVISRO_TRACE"), std::string::npos) << twice.err;
  EXPECT_FALSE(std::filesystem::exists(both));
}

// ---------------------------------------------------------------------------
// The report.

// The report at `path` checked against the schema: its members as
// KEY=JSON, or a failure naming what the schema refused.
testing::AssertionResult
valid_report(const std::string& path, std::map<std::string, std::string>& members)
{
  e2e::RunOptions options;
  options.argv = { PYTHON3_BINARY, CHECK_REPORT_SCRIPT, REPORT_SCHEMA, path };
  const e2e::RunResult result = e2e::run_tool(options);
  if (result.exit_status != 0) {
    return testing::AssertionFailure() << "the schema refuses the report:\n" << result.err << read_file(path);
  }
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    members[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return testing::AssertionSuccess();
}

struct ReportCase
{
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> settings;
  int status;
  // Members and their values as JSON; the rest is the schema's to check.
  std::map<std::string, std::string> members;
};

using Report = testing_support::CaseTable<ReportCase>;

TEST_P(Report, OneValidObjectForEachEnding)
{
  const TempDir dir;
  dir.write("fw.hex", read_file(k_sample));
  const std::string path = (dir.path() / "out" / "run.json").string();
  std::filesystem::create_directory(dir.path() / "out");
  std::vector<std::pair<std::string, std::string>> settings = c.settings;
  settings.emplace_back("TAVISRO_REPORT", path);
  const e2e::RunResult run = run_tavisro(dir, c.args, settings);
  ASSERT_TRUE(run.exited());
  EXPECT_EQ(run.exit_status, c.status) << run.err;

  const std::string text = read_file(path);
  EXPECT_EQ(text.rfind(pc::k_report_header, 0), 0u) << text;
  std::map<std::string, std::string> members;
  ASSERT_TRUE(valid_report(path, members));
  EXPECT_EQ(members["status"], std::to_string(c.status));
  EXPECT_EQ(members["version"], "\"" TAVISRO_VERSION "\"");
  for (const auto& [key, value] : c.members) {
    EXPECT_EQ(members[key], value) << key;
  }
  // Written whole by a rename: nothing else is left in its directory.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

const std::map<std::string, std::string> k_complete_sample = {
  { "ending", "\"complete\"" }, { "com", "2" },
  { "wired_to", "\"kt9\"" },    { "clock", "\"virtual\"" },
  { "rates_tried", "[9600]" },  { "rate_answered", "9600" },
  { "blocks_in_image", "128" }, { "blocks_taken", "128" },
  { "frames_sent", "128" },     { "resends", "0" },
  { "bank_restarts", "0" },     { "bytes_not_taken", "0" },
  { "signal", "null" },         { "arguments", "[\"2\", \"fw.hex\"]" },
};

INSTANTIATE_TEST_SUITE_P(
  Endings, Report,
  testing::Values(
    ReportCase{ "complete", { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" } }, 0, k_complete_sample },
    // Frame 3 refused, frame 5 restarts bank 0 (blocks 0 to 2 again), three
    // stray bytes before the 7th answer and a second '?' after the 9th; the
    // device at home at 19200.
    ReportCase{ "resend_restart_and_stray_bytes",
                { "2", "fw.hex" },
                { { "TAVISRO_COM2", "kt9:rate=19200,reply=E@3,reply=b@5,noise=7,extra=9" } },
                0,
                { { "ending", "\"complete\"" },
                  { "rates_tried", "[9600, 38400, 19200]" },
                  { "rate_answered", "19200" },
                  { "blocks_in_image", "128" },
                  { "frames_sent", "133" },
                  { "resends", "1" },
                  { "bank_restarts", "1" },
                  { "bytes_not_taken", "4" } } },
    ReportCase{ "not_responding",
                { "2", "fw.hex" },
                { { "TAVISRO_COM2", "kt9:rate=none" } },
                2,
                { { "ending", "\"not-responding\"" },
                  { "rates_tried", "[9600, 38400, 19200, 4800, 2400, 1200]" },
                  { "rate_answered", "null" },
                  { "blocks_in_image", "null" },
                  { "frames_sent", "0" },
                  { "seconds.switch", "null" } } },
    ReportCase{ "escape",
                { "2", "fw.hex" },
                { { "TAVISRO_COM2", "kt9:stall=5" }, { "TAVISRO_KEYS", "5s:ESC" } },
                1,
                { { "ending", "\"escape\"" },
                  { "frames_sent", "5" },
                  { "blocks_taken", "4" },
                  { "blocks_in_image", "null" },
                  { "seconds.finish", "null" },
                  { "seconds.total", "5.00002" } } },
    ReportCase{ "break_in_the_device_phase",
                { "2", "fw.hex" },
                // A key still to come keeps the stalled run waiting for the break.
                { { "TAVISRO_COM2", "kt9:stall=5" }, { "TAVISRO_KEYS", "10s:a" }, { "TAVISRO_TEST_SIGNAL", "3s:INT" } },
                1,
                { { "ending", "\"break\"" }, { "signal", "2" }, { "frames_sent", "5" } } },
    ReportCase{ "signal_before_the_port_is_open",
                { "2", "fw.hex" },
                { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_TEST_SIGNAL", "1ms:TERM" } },
                143,
                { { "ending", "\"signal\"" }, { "signal", "15" }, { "com", "null" }, { "seconds.search", "null" } } },
    ReportCase{ "bad_file",
                { "2", "missing.hex" },
                { { "TAVISRO_COM2", "kt9" } },
                3,
                { { "ending", "\"file\"" }, { "com", "null" }, { "rates_tried", "[]" } } },
    ReportCase{ "missing_port",
                { "2", "fw.hex" },
                { { "TAVISRO_COM3", "kt9" } },
                99,
                { { "ending", "\"no-port\"" }, { "com", "2" }, { "wired_to", "null" } } },
    ReportCase{ "host_device_that_cannot_be_opened",
                { "2", "fw.hex" },
                { { "TAVISRO_COM2", "/nonexistent/ttyUSB9" }, { "TAVISRO_CLOCK", "" } },
                99,
                { { "ending", "\"no-port\"" }, { "com", "2" }, { "wired_to", "null" }, { "clock", "\"real\"" } } },
    ReportCase{ "usage", { "2", "fw.hex", "x" }, {}, 99, { { "ending", "\"usage\"" } } },
    ReportCase{ "pc_cannot_go_on",
                { "2", "fw.hex" },
                { { "TAVISRO_COM2", "kt9:stall=5" } },
                125,
                { { "ending", "\"pc\"" }, { "frames_sent", "5" } } }),
  testing::PrintToStringParamName());

TEST(ReportFile, NeverOverwritesWhatIsNotAReport)
{
  const TempDir dir;
  const std::string hex = dir.write("fw.hex", read_file(k_sample));
  const e2e::RunResult refused =
    run_tavisro(dir, { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_REPORT", hex } });
  EXPECT_EQ(refused.exit_status, 125);
  EXPECT_NE(refused.err.find("TAVISRO_REPORT=" + hex + ": holds something other than a tavisro report"),
            std::string::npos)
    << refused.err;
  EXPECT_EQ(read_file(hex), read_file(k_sample));

  // A FIFO or a device cannot be replaced by a rename: refused at set-up.
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(run_tavisro(dir, { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_REPORT", fifo } }).exit_status,
            125);
  EXPECT_EQ(
    run_tavisro(dir, { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_REPORT", "/dev/null" } }).exit_status,
    125);

  // A bad setting elsewhere: no report is made.
  const std::string report = (dir.path() / "run.json").string();
  EXPECT_EQ(run_tavisro(dir, { "2", "fw.hex" },
                        { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_REPORT", report }, { "TAVISRO_VIDEO", "cga" } })
              .exit_status,
            125);
  EXPECT_FALSE(std::filesystem::exists(report));

  // An earlier report is replaced, through a symbolic link to it too.
  dir.write("run.json", std::string(pc::k_report_header) + "  \"status\": 7\n}\n");
  const std::string link = (dir.path() / "latest.json").string();
  std::filesystem::create_symlink(report, link);
  EXPECT_EQ(run_tavisro(dir, { "2", "fw.hex" }, { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_REPORT", link } }).exit_status,
            0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  std::map<std::string, std::string> members;
  ASSERT_TRUE(valid_report(report, members));
  EXPECT_EQ(members["status"], "0");
}

} // namespace
