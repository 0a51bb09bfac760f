// A first run that explains itself: the host program answers --help,
// --version and --ports before the PC starts, and a port nobody wired says
// how to wire it. Everything else still goes to the tool as it is.
#include "tests/e2e/run_tool.h"
#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const Environment k_nothing_wired = { { "TAVISRO_COM1", "" },
                                      { "TAVISRO_COM2", "" },
                                      { "TAVISRO_COM3", "" },
                                      { "TAVISRO_COM4", "" } };

const std::string k_small_file = ":0400000001020304F2\r\n:00000001FF\r\n";

e2e::RunResult
run(std::vector<std::string> arguments, Environment environment = k_nothing_wired, bool on_terminal = false,
    const std::string& hex = k_small_file)
{
  const testing_support::TempDir dir;
  dir.write("fw.hex", hex);
  e2e::RunOptions options;
  options.argv = { TAVISRO_BINARY };
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = std::move(environment);
  options.working_directory = dir.path().string();
  options.on_terminal = on_terminal;
  return e2e::run_tool(options);
}

bool
has(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

class Help : public testing::TestWithParam<const char*>
{};

TEST_P(Help, SaysHowToRunWireAndEnd)
{
  const e2e::RunResult result = run({ GetParam() });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("Usage: tavisro [COMx [FILE.hex]]\n", 0), 0u) << result.out;
  for (const char* part : { "TAVISRO_COM1=/dev/ttyUSB0", "/dev/serial/by-id/", "rfc2217://HOST:PORT", "=kt9", "--ports",
                            "  2    the device did not answer", "  99   ", "  125  ", "man tavisro" }) {
    EXPECT_TRUE(has(result.out, part)) << part;
  }
  EXPECT_FALSE(has(result.out, "Tavisro Version")) << "the PC did not start";
}

INSTANTIATE_TEST_SUITE_P(Options, Help, testing::Values("--help", "-h"),
                         [](const testing::TestParamInfo<const char*>& option) {
                           return std::string(option.param[1] == '-' ? "long" : "short");
                         });

TEST(Version, IsTheProjectsVersion)
{
  const e2e::RunResult result = run({ "--version" });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "tavisro " TAVISRO_VERSION "\n");
  EXPECT_EQ(result.err, "");
}

// On this host (a container has pseudo-terminals only): a list or "none",
// and status 0 either way. The listing itself is tested on a fake tree.
TEST(Ports, ListsOrSaysThereAreNone)
{
  const e2e::RunResult result = run({ "--ports" });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const bool listed = result.out.rfind("Serial ports on this host (wire one as TAVISRO_COMn=PATH):\n", 0) == 0;
  const bool none = result.out.rfind("No serial ports found on this host.\nhint: ", 0) == 0;
  EXPECT_TRUE(listed || none) << result.out;
}

// Beside other arguments the options are the tool's own: port 0, the file named.
TEST(HostOptions, BesideAnotherArgumentGoToTheTool)
{
  const e2e::RunResult result = run({ "--help", "fw.hex" });
  EXPECT_EQ(result.exit_status, 99);
  EXPECT_TRUE(has(result.out, "Tavisro Version 1.1\r\n")) << result.out;
  EXPECT_TRUE(has(result.out, "\r\nCOM0 not found!")) << result.out;
  EXPECT_EQ(result.err, "") << "port 0 is no port to wire";
}

struct UnwiredCase
{
  const char* name;
  std::vector<std::string> arguments;
  Environment environment;
  std::string com;
};

using UnwiredPort = testing_support::CaseTable<UnwiredCase>;

TEST_P(UnwiredPort, NamesTheVariableAndAnExample)
{
  const e2e::RunResult result = run(c.arguments, c.environment);
  EXPECT_EQ(result.exit_status, 99);
  const std::string typed = c.arguments[0];
  const std::string last = "\r\nCOM" + typed + " not found!";
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last) << "the transcript stays as it was";
  EXPECT_EQ(result.err, "tavisro: hint: COM" + c.com + " is not wired: set TAVISRO_COM" + c.com +
                          " to the serial device it stands for, e.g. TAVISRO_COM" + c.com + "=/dev/ttyUSB0 tavisro " +
                          typed + " fw.hex (tavisro --ports lists the host's ports, TAVISRO_COM" + c.com +
                          "=kt9 the simulated loader)\n");
}

Environment
with(Environment settings)
{
  Environment all = k_nothing_wired;
  for (const auto& [name, value] : settings) {
    for (auto& entry : all) {
      if (entry.first == name) {
        entry.second = value;
      }
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(
  Hint, UnwiredPort,
  testing::Values(UnwiredCase{ "com1", { "1", "fw.hex" }, k_nothing_wired, "1" },
                  UnwiredCase{ "another_port_wired", { "3", "fw.hex" }, with({ { "TAVISRO_COM2", "kt9" } }), "3" },
                  UnwiredCase{ "port_14_is_com4", { "14", "fw.hex" }, k_nothing_wired, "4" }),
  [](const testing::TestParamInfo<UnwiredCase>& info_case) { return std::string(info_case.param.name); });

// A host device that cannot be opened has its own warning, not the hint.
TEST(UnwiredPort, AHostDeviceThatFailedHasItsOwnWarningOnly)
{
  const e2e::RunResult result = run({ "1", "fw.hex" }, with({ { "TAVISRO_COM1", "/dev/tavisro-no-such-port" } }));
  EXPECT_EQ(result.exit_status, 99);
  EXPECT_TRUE(has(result.err, "/dev/tavisro-no-such-port")) << result.err;
  EXPECT_FALSE(has(result.err, "is not wired")) << result.err;
}

// Standard output and error on one terminal: the hint starts below the
// transcript's last line, which has no line end of its own.
TEST(UnwiredPort, OnATerminalTheHintStartsOnAFreshLine)
{
  const e2e::RunResult result = run({ "1", "fw.hex" }, k_nothing_wired, true);
  EXPECT_EQ(result.exit_status, 99);
  EXPECT_TRUE(has(result.out, "\r\nCOM1 not found!\r\ntavisro: hint: COM1 is not wired")) << result.out;
}

// A file as srec_cat or objcopy write by default: the loader's message stays,
// and one line on standard error says how to write a file it takes.
struct AddressRecordCase
{
  const char* name;
  std::string hex;
  std::string message; // the loader's, on standard output
  std::string hint;    // "" for none
};

using AddressRecords = testing_support::CaseTable<AddressRecordCase>;

std::string
address_hint(const char* line, const char* type)
{
  return std::string("tavisro: hint: fw.hex line ") + line + " is an extended or start address record (type " + type +
         "): only data records with 16-bit addresses are taken; write them with srec_cat FILE -intel -o OUT.hex "
         "-intel -address-length=2, or objcopy -O ihex from an image of 64 KB or less\n";
}

TEST_P(AddressRecords, KeepTheLoadersMessageAndSayHowToWriteTheFile)
{
  const e2e::RunResult result = run({ "2", "fw.hex" }, k_nothing_wired, false, c.hex);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_TRUE(has(result.out, c.message)) << result.out;
  EXPECT_EQ(result.err, c.hint);
}

INSTANTIATE_TEST_SUITE_P(
  Hint, AddressRecords,
  testing::Values(AddressRecordCase{ "srec_cat_extended_linear_address", ":020000040000FA\r\n" + k_small_file,
                                     "invalid Line 1: invalid Type 04'\r\n", address_hint("1", "04") },
                  AddressRecordCase{ "extended_segment_address", ":020000021000EC\r\n" + k_small_file,
                                     "invalid Line 1: invalid Type 02'\r\n", address_hint("1", "02") },
                  AddressRecordCase{ "start_linear_address_before_the_end",
                                     ":0400000001020304F2\r\n:0400000500000000F7\r\n:00000001FF\r\n",
                                     "invalid Line 2: invalid Type 05'\r\n", address_hint("2", "05") },
                  // An earlier fault is told first; the record behind it is told too.
                  AddressRecordCase{ "checksum_first_then_the_record", ":0400000001020304F3\r\n:020000040000FA\r\n",
                                     "invalid Line 1: cs_calc=f2, cs_soll = f3\r\n", address_hint("2", "04") },
                  AddressRecordCase{ "other_fault_no_hint", ":0400000001020304F3\r\n:00000001FF\r\n",
                                     "invalid Line 1: cs_calc=f2, cs_soll = f3\r\n", "" },
                  AddressRecordCase{ "other_type_no_hint", ":0400000601020304EC\r\n:00000001FF\r\n",
                                     "invalid Line 1: invalid Type 06'\r\n", "" },
                  // DOS reads nothing behind a Ctrl-Z, and neither does the hint.
                  AddressRecordCase{ "record_behind_ctrl_z_no_hint", ":0400000001020304F3\r\n\x1a:020000040000FA\r\n",
                                     "invalid Line 1: cs_calc=f2, cs_soll = f3\r\n", "" }),
  [](const testing::TestParamInfo<AddressRecordCase>& info_case) { return std::string(info_case.param.name); });

} // namespace
