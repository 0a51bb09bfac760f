// DOSBox as the independent PC for the DOS program's tests: a host directory
// as drive C:, a batch file run headless at fixed cycles, and what the
// programs left behind. DOSRUN.COM (dosrun.cpp) runs each program with its
// output captured and the hardware state noted before and after.
#pragma once

#include "tests/e2e/run_tool.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dosbox {

// How fast DOSBox's CPU runs: always a fixed number of cycles (about one
// instruction each) per emulated millisecond. With "cycles=max" DOSBox changes
// its speed as it runs, under the tool's delay calibration, and the pauses
// collapse.
struct Speed
{
  const char* name;
  const char* core;
  const char* cycles;
};

// About a million instructions a second, slower than any 386: a delay unit is
// some 35 passes of the loop. DOSBox keeps up in real time.
inline constexpr Speed k_slow{ "slow", "normal", "fixed 1000" };
// Three thousand million a second: a pass of the delay loop (about 28
// instructions) takes under 10 ns, some 100,000 passes make a unit, and a
// quotient kept to 16 bits would wrap (it does from about 1,900,000 cycles).
// No host runs this in real time; the dynamic core runs it at about a sixth
// of it (the normal core at about a thirtieth), and DOSBox's timer keeps to
// the emulated time.
inline constexpr Speed k_fast{ "fast", "dynamic", "fixed 3000000" };
// README's example: real time on any current host.
inline constexpr Speed k_usual{ "usual", "normal", "fixed 30000" };

// The configuration of one DOSBox session.
struct Setup
{
  // DOSBox's serial1 .. serial4 lines: "disabled" (no such port in the BIOS
  // table), or "nullmodem server:127.0.0.1 port:N transparent:1 [irq:N]".
  std::array<std::string, 4> serial{ "disabled", "disabled", "disabled", "disabled" };
  Speed speed = k_slow;
  std::chrono::milliseconds time_limit{ 60'000 };
};

class Session
{
public:
  Session();

  // The host directory that is drive C:.
  const std::filesystem::path& drive() const { return m_dir.path(); }

  // Writes `bytes` at `dos_path` ("C01/KT9_2K.HEX"; directories are made).
  void write(const std::string& dos_path, const std::string& bytes) const;
  void copy(const std::string& dos_path, const std::filesystem::path& host_file) const;
  // Appends a line to RUN.BAT.
  void line(const std::string& text);

  // Runs RUN.BAT in DOSBox until it ends (or the time limit kills DOSBox).
  e2e::RunResult run(const Setup& setup = Setup{});

  // A file a DOS program wrote (DOS names are upper case); empty when it is not there.
  std::string read(const std::string& dos_path) const;
  bool exists(const std::string& dos_path) const;

private:
  std::filesystem::path host_path(const std::string& dos_path) const;

  testing_support::TempDir m_dir;
  std::vector<std::string> m_batch;
};

// What DOSRUN.COM recorded of one program run in `directory` under `name`.
struct ProgramRun
{
  bool recorded = false; // DOSRUN wrote its result file
  std::string out;
  std::string err;
  int status = -1;
  int termination = -1; // DOS's type: 0 normal, 1 Ctrl-C, 2 critical error, 3 resident
  std::string before;   // the hardware state before and after
  std::string after;
};

// The batch line that runs `program_and_arguments` (e.g. "\\TAVISRO.COM 2 X.HEX")
// through DOSRUN under `name`, optionally pressing Escape after `escape_ticks`
// and leaving the program only `free_kilobytes` of memory.
std::string dosrun_line(const std::string& name, const std::string& program_and_arguments, int escape_ticks = 0,
                        int free_kilobytes = 0);
ProgramRun program_run(const Session& session, const std::string& directory, const std::string& name);

// Text as DOS writes it: code page 437 for every character the host's
// console renders as UTF-8 (ü is 81h).
std::string to_cp437(const std::string& utf8);

} // namespace dosbox
