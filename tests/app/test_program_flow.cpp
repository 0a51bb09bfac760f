// The tool's start-up order: argument check, banner, file, announcement,
// loading, device phase; and the status each path ends with.
#include "app/program_flow.h"
#include "app/rom_image.h"
#include "app/target_connection.h"

#include "tests/app/hex_text.h"
#include "tests/e2e/temp_dir.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hex_text::crlf;

// Each test runs the tool's main on its own TestMachine and temporary directory, then checks the
// exit status, the console transcript, standard error and the globals main leaves behind.
class ProgramFlow : public testing::Test
{
protected:
  // A fresh process starts with the port at 1.
  void SetUp() override { app::com_port = 1; }

  int run(std::vector<std::string> arguments)
  {
    // The program name goes first, so the port number is argv[1] and the file name argv[2], as
    // main expects. The arguments vector is taken by value, so the char pointers into its strings
    // stay valid for the whole call. The list ends with nullptr like a C argv, and argc counts
    // only the strings.
    arguments.insert(arguments.begin(), "tavisro");
    std::vector<char*> argv;
    for (std::string& a : arguments) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // exit_status_of runs main until it ends and returns the status it ended with.
    return m_pc.exit_status_of([&] { app::tavisro_main(static_cast<int>(arguments.size()), argv.data()); });
  }

  e2e::TempDir m_dir;
  testing_support::TestMachine m_pc;
};

TEST_F(ProgramFlow, MoreThanTwoArgumentsPrintOnlyTheUsageLine)
{
  const std::string file = m_dir.write("a.hex", ":00000001FF\n");
  // With three arguments after the program name, only the usage line is printed: no banner and
  // nothing on standard error.
  EXPECT_EQ(run({ "2", file, "extra" }), 99);
  EXPECT_EQ(m_pc.transcript(), "Usage/Aufruf: Tavisro COMx [Filename]");
  EXPECT_EQ(m_pc.err.text, "");
  EXPECT_EQ(app::com_port, 1) << "the port is not set";
}

TEST_F(ProgramFlow, LoadedFileGoesOnToTheDevicePhase)
{
  const std::string file = m_dir.write("a.hex", ":0100000041BE\n:00000001FF\n");
  // The transcript shows the banner, the announcement in German (the ü of code page 437 appears as
  // UTF-8 C3 BC), the English announcement and then the port message in both languages. Status 99
  // is the same status the usage path ends with. The record ":0100000041BE" places 41h at 0000h,
  // which is checked below.
  EXPECT_EQ(run({ "13", file }), 99);
  EXPECT_EQ(m_pc.transcript(), crlf("Tavisro Version 1.1\n\n"
                                    "File " +
                                    file + " \xC3\xBC" + "ber COM13 senden\n" + "downloading file " + file +
                                    " on COM13\n\n" + "\nCOM13 nicht vorhanden!\nCOM13 not found!"));
  EXPECT_EQ(m_pc.err.text, "");
  EXPECT_EQ(app::com_port, 3) << "13 is served as port 3; the messages keep the number as typed";
  EXPECT_EQ(app::rom_image()[0x0000], 0x41);
}

TEST_F(ProgramFlow, PortArgumentIsReadAsADecimalNumber)
{
  const std::string file = m_dir.write("a.hex", ":00000001FF\n");
  // "COM2" has no leading digits, so it reads as 0 and the port message names COM0.
  EXPECT_EQ(run({ "COM2", file }), 99);
  EXPECT_EQ(app::com_port, 0);
  EXPECT_NE(m_pc.transcript().find("\r\nCOM0 not found!"), std::string::npos);
}

TEST_F(ProgramFlow, FileThatCannotBeOpenedIsReportedOnStandardError)
{
  const std::string missing = (m_dir.path() / "missing.hex").string();
  // When the file cannot be opened the status is 3, the transcript holds only the banner, and
  // standard error gets the path, a colon and the system's error text, ending in CR LF.
  EXPECT_EQ(run({ "2", missing }), 3);
  EXPECT_EQ(m_pc.transcript(), "Tavisro Version 1.1\r\n\r\n");
  EXPECT_EQ(m_pc.err.text, missing + ": No such file or directory\r\n");
}

TEST_F(ProgramFlow, DirectoryGivenAsTheFileCannotBeOpened)
{
  const std::string directory = m_dir.path().string();
  EXPECT_EQ(run({ "2", directory }), 3);
  EXPECT_EQ(m_pc.transcript(), "Tavisro Version 1.1\r\n\r\n");
  // The message must start with the directory and ": ". rfind from position 0 checks that prefix,
  // because the system's error text after it differs between hosts.
  EXPECT_EQ(m_pc.err.text.rfind(directory + ": ", 0), 0u) << m_pc.err.text;
}

TEST_F(ProgramFlow, LoadFaultEndsBeforeTheDevicePhase)
{
  // The file has a data record but no end-of-file record, so loading fails with status 3 and the
  // device phase, which prints "not found", is never reached.
  const std::string file = m_dir.write("a.hex", ":0100000041BE\n");
  EXPECT_EQ(run({ "2", file }), 3);
  const std::string& out = m_pc.transcript();
  EXPECT_TRUE(out.ends_with("No EOF found!\r\n")) << out;
  EXPECT_EQ(out.find("not found"), std::string::npos);
}

} // namespace
