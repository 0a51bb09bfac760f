// TAVISRO.COM under DOSBox, a PC none of us wrote, with the end-to-end
// command-line table and the HEX loader's tables: standard output byte for
// byte as DOS writes it (CR LF, code page 437), standard error and the exit
// status as the host build gives them, and every vector, mask and UART
// register as it was. All cases run in one DOSBox session, one directory
// each, so this is one test program for CTest.
#include "tests/app/hex_cases.h"
#include "tests/app/hex_text.h"
#include "tests/dos/dosbox.h"
#include "tests/e2e/command_line_cases.h"
#include "tests/support/case_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using dosbox::to_cp437;

struct DosCase
{
  std::string name;
  std::vector<std::pair<std::string, std::string>> files; // in the case's directory
  const char* directory;                                  // a directory there, or nullptr
  std::vector<std::string> arguments;
  std::string out; // as the host console writes it (UTF-8)
  std::string err;
  int status;
  int free_kilobytes = 0; // memory left to the program; 0: all there is
};

std::string
announced(const std::string& file)
{
  return std::string(e2e::k_banner) + "File " + file + " \xC3\xBC" + "ber COM2 senden\r\ndownloading file " + file +
         " on COM2\r\n\r\n";
}

std::vector<DosCase>
all_cases()
{
  std::vector<DosCase> cases;
  const std::string sample = testing_support::read_file(TAVISRO_EXAMPLES_DIR "/kt9_2k.hex");
  for (const e2e::CommandLineCase& c : e2e::command_line_cases()) {
    cases.push_back({ std::string("command_line_") + c.name, e2e::command_line_files(c, sample), c.directory,
                      c.arguments, c.out, c.err, c.status });
  }
  // A file that loads goes on to the device phase: no COM2 here.
  for (const hex_cases::LoadCase& c : hex_cases::load_cases()) {
    cases.push_back({ std::string("hex_loads_") + c.name,
                      { { "image.hex", c.content } },
                      nullptr,
                      { "2", "image.hex" },
                      announced("image.hex") + "\r\nCOM2 nicht vorhanden!\r\nCOM2 not found!",
                      "",
                      99 });
  }
  for (const hex_cases::FaultCase& c : hex_cases::fault_cases()) {
    cases.push_back({ std::string("hex_fault_") + c.name,
                      { { "image.hex", c.content } },
                      nullptr,
                      { "2", "image.hex" },
                      announced("image.hex") + hex_text::crlf(c.message),
                      "",
                      c.status });
  }
  // The PC itself: memory for the program but not for its 64 KB image, and
  // not even for the program with its stacks. Nothing of the tool runs.
  cases.push_back({ "pc_without_room_for_the_image",
                    { { "kt9_2k.hex", sample } },
                    nullptr,
                    { "2" },
                    "",
                    "tavisro: not enough memory: the HEX image needs 64 KB besides the program\r\n",
                    125,
                    60 });
  cases.push_back({ "pc_without_room_for_the_program",
                    { { "kt9_2k.hex", sample } },
                    nullptr,
                    { "2" },
                    "",
                    "Not enough memory for this program.\r\n",
                    125,
                    28 });
  return cases;
}

std::string
directory_of(std::size_t index)
{
  const std::string digits = std::to_string(index);
  // Appended, not "C" + std::string(...): g++ 12 at -O3 sees a false overlap there.
  std::string name = "C";
  name.append(digits.size() < 3 ? 3 - digits.size() : 0, '0');
  name += digits;
  return name;
}

// One DOSBox session for every case, the first time a test asks.
class Runs
{
public:
  static const Runs& get()
  {
    static const Runs runs;
    return runs;
  }
  const dosbox::ProgramRun& of(const std::string& name) const { return m_runs.at(name); }
  const e2e::RunResult& dosbox() const { return m_dosbox; }

private:
  Runs()
  {
    dosbox::Session session;
    session.copy("TAVISRO.COM", TAVISRO_DOS_COM);
    session.copy("DOSRUN.COM", TAVISRO_DOSRUN_COM);
    const std::vector<DosCase> cases = all_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string directory = directory_of(i);
      for (const auto& [file, bytes] : cases[i].files) {
        session.write(directory + "/" + file, bytes);
      }
      if (cases[i].directory != nullptr) {
        std::filesystem::create_directories(session.drive() / directory / cases[i].directory);
      }
      std::string command = "\\TAVISRO.COM";
      for (const std::string& argument : cases[i].arguments) {
        command += " " + argument;
      }
      session.line("CD \\" + directory);
      session.line(dosbox::dosrun_line("RUN", command, 0, cases[i].free_kilobytes));
    }
    session.line("CD \\");
    // Nothing here reaches a pause of the tool, so one speed does: at the
    // slow one these runs take two and a half minutes, at the fast one a
    // whole minute of the host's CPU.
    dosbox::Setup setup;
    setup.speed = dosbox::k_usual;
    m_dosbox = session.run(setup);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      m_runs[cases[i].name] = dosbox::program_run(session, directory_of(i), "RUN");
    }
  }

  e2e::RunResult m_dosbox;
  std::map<std::string, dosbox::ProgramRun> m_runs;
};

using DosProgram = testing_support::CaseTable<DosCase>;

TEST_P(DosProgram, PrintsAndEndsAsOnOurPc)
{
  const Runs& runs = Runs::get();
  ASSERT_TRUE(runs.dosbox().exited()) << "DOSBox did not end: " << runs.dosbox().err;
  const dosbox::ProgramRun& run = runs.of(c.name);
  ASSERT_TRUE(run.recorded) << "the case did not run";
  EXPECT_EQ(run.out, to_cp437(c.out));
  EXPECT_EQ(run.err, to_cp437(c.err));
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.termination, 0) << "ended by DOS, not by exit()";
  EXPECT_NE(run.before, "");
  EXPECT_EQ(run.after, run.before) << "vectors, interrupt masks or UART registers not given back";
}

INSTANTIATE_TEST_SUITE_P(Dosbox, DosProgram, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<DosCase>& case_info) { return case_info.param.name; });

} // namespace
