// Ctrl-Break from the host (SIGINT, SIGTERM, SIGHUP) at every phase of a
// run, raised by the PC itself at one exact call of the virtual clock
// (TAVISRO_TEST_SIGNAL). Whatever call it lands on, the run ends soon after,
// gives the serial hardware back as it found it, and its transcript says
// what its status says.
#include "tests/e2e/run_tool.h"
#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;
using Micros = long long;

// One machine call is one microsecond of virtual time (TAVISRO_CPU_NS's default).
constexpr Micros k_call = 1;
constexpr Micros k_second = 1'000'000;
// A break is acted on at the next DOS call; the longest stretch without one
// is an attempt of the rate search with a silent device.
constexpr Micros k_longest_reaction = 1'100'000;

const int k_signals[] = { SIGINT, SIGTERM, SIGHUP };

const char*
signal_name(int signal)
{
  return signal == SIGINT ? "INT" : signal == SIGTERM ? "TERM" : "HUP";
}

// Two used blocks, one in each half: a short download with two frames.
std::string
two_block_hex()
{
  return ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
         ":10800000101112131415161718191A1B1C1D1E1FF8\r\n"
         ":00000001FF\r\n";
}

struct TraceLine
{
  Micros time = 0;
  std::string text; // after the time
};

std::vector<TraceLine>
trace_lines(const std::string& trace)
{
  std::vector<TraceLine> lines;
  std::istringstream stream(trace);
  for (std::string line; std::getline(stream, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line[0] < '0' || line[0] > '9') {
      continue;
    }
    lines.push_back({ std::stoll(line.substr(0, space)) / 1000, line.substr(space + 1) });
  }
  return lines;
}

// The state line of a moment ("power-on", "shutdown"), without its time.
std::string
state_of(const std::vector<TraceLine>& lines, const std::string& moment)
{
  for (const TraceLine& line : lines) {
    if (line.text.rfind("state " + moment, 0) == 0) {
      return line.text.substr(line.text.find(' ', 6));
    }
  }
  return "";
}

Micros
shutdown_time(const std::vector<TraceLine>& lines)
{
  for (const TraceLine& line : lines) {
    if (line.text.rfind("state shutdown", 0) == 0) {
      return line.time;
    }
  }
  return -1;
}

// Times of the lines that start with `prefix`.
std::vector<Micros>
times_of(const std::vector<TraceLine>& lines, const std::string& prefix)
{
  std::vector<Micros> times;
  for (const TraceLine& line : lines) {
    if (line.text.rfind(prefix, 0) == 0) {
      times.push_back(line.time);
    }
  }
  return times;
}

bool
ends_with(const std::string& text, const std::string& tail)
{
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool
contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

const std::string k_complete = "\r\nfertig!\r\ndownload complete!\r\n";
const std::string k_aborted = "\r\nProgramm abgebrochen!\r\n\r\naborted by user!\r\n";
const std::string k_not_responding = "KT9 reagiert nicht!\r\nKT9 not responding!\r\n";
const std::string k_first_rate = "Versuche Kommunikation mit 9600 Baud";

struct Outcome
{
  e2e::RunResult result;
  std::vector<TraceLine> trace;
};

class Runs
{
public:
  Runs() { m_dir.write("test.hex", two_block_hex()); }

  // tavisro 2 test.hex with COM2 wired as `com2`, and a signal at `at` when given.
  // `hup_ignored`: started as nohup starts a program, with SIGHUP ignored.
  Outcome run(const std::string& com2, const std::string& keys, Micros at = -1, int signal = SIGTERM,
              bool hup_ignored = false) const
  {
    const std::string trace_path = (m_dir.path() / "trace.txt").string();
    e2e::RunOptions options;
    options.argv = { TAVISRO_BINARY, "2", "test.hex" };
    if (hup_ignored) {
      options.argv = { "/bin/sh", "-c", "trap '' HUP; exec \"$0\" 2 test.hex", TAVISRO_BINARY };
    }
    options.working_directory = m_dir.path().string();
    options.environment = { { "TAVISRO_COM1", "" },
                            { "TAVISRO_COM2", com2 },
                            { "TAVISRO_COM3", "" },
                            { "TAVISRO_COM4", "" },
                            { "TAVISRO_KEYS", keys },
                            { "TAVISRO_CLOCK", "virtual" },
                            { "TAVISRO_CPU_NS", "" },
                            { "TAVISRO_TRACE", trace_path },
                            { "TAVISRO_TEST_SIGNAL", at < 0 ? "" : std::to_string(at) + "us:" + signal_name(signal) } };
    Outcome outcome{ e2e::run_tool(options), {} };
    outcome.trace = trace_lines(testing_support::read_file(trace_path));
    return outcome;
  }

private:
  testing_support::TempDir m_dir;
};

// What every run with a break must show; `allowed` lists the statuses the
// phase may end with besides the abort (1) and DOS's own exit (128 + signal).
void
check_run(const Outcome& o, Micros at, int signal, const std::set<int>& allowed)
{
  const std::string where = "signal " + std::string(signal_name(signal)) + " at " + std::to_string(at) + " us";
  const e2e::RunResult& r = o.result;
  ASSERT_TRUE(r.exited()) << where << ": ended by signal " << r.signal << (r.timed_out ? ", timed out" : "");
  EXPECT_EQ(r.err, "") << where;
  const std::string before = state_of(o.trace, "power-on");
  ASSERT_NE(before, "") << where;
  EXPECT_EQ(state_of(o.trace, "shutdown"), before) << where << ": vector, mask bit, IER or MCR not given back";
  const Micros end = shutdown_time(o.trace);
  EXPECT_GE(end, at) << where;
  const bool aborted = contains(r.out, "aborted by user!");
  const bool complete = contains(r.out, "download complete!");
  if (r.exit_status == 1) {
    EXPECT_TRUE(ends_with(r.out, k_aborted)) << where;
    EXPECT_FALSE(complete) << where;
    EXPECT_LE(end - at, k_longest_reaction) << where << ": the break was taken late";
  } else if (r.exit_status == 128 + signal) {
    // DOS's own Ctrl-Break exit: only before the device phase hooked it.
    EXPECT_FALSE(aborted || complete || contains(r.out, k_first_rate)) << where;
    EXPECT_LE(end - at, k_longest_reaction) << where << ": the break was taken late";
  } else {
    ASSERT_TRUE(allowed.count(r.exit_status) != 0) << where << ": status " << r.exit_status;
    EXPECT_FALSE(aborted) << where << ": status " << r.exit_status << " after an abort";
    if (r.exit_status == 0) {
      EXPECT_TRUE(ends_with(r.out, k_complete)) << where;
    } else if (r.exit_status == 2) {
      EXPECT_TRUE(ends_with(r.out, k_not_responding)) << where;
    }
  }
}

// Every call from `from` to `to`, every `step`th.
void
add_range(std::set<Micros>& times, Micros from, Micros to, Micros step = k_call)
{
  for (Micros t = std::max<Micros>(from, k_call); t <= to; t += step) {
    times.insert(t);
  }
}

void
add_uniform(std::set<Micros>& times, Micros end, int count)
{
  for (int i = 1; i <= count; ++i) {
    times.insert(end * i / (count + 1));
  }
}

// DOS's own Ctrl-Break exit (128 + the signal), among the statuses a sweep saw.
constexpr int k_dos_exit = -1;

// Runs with a break at each of `times`, the signals taking turns; returns the
// statuses seen.
std::set<int>
sweep(const Runs& runs, const std::string& com2, const std::string& keys, const std::set<Micros>& times,
      const std::set<int>& allowed)
{
  std::set<int> seen;
  std::size_t i = 0;
  for (const Micros at : times) {
    const int signal = k_signals[i++ % std::size(k_signals)];
    const Outcome o = runs.run(com2, keys, at, signal);
    check_run(o, at, signal, allowed);
    if (testing::Test::HasFatalFailure()) {
      break;
    }
    seen.insert(o.result.exit_status == 128 + signal ? k_dos_exit : o.result.exit_status);
  }
  return seen;
}

// ---------------------------------------------------------------------------
// A whole download, the break landing in each phase in turn.

struct Phase
{
  const char* name;
  // The calls to break at, chosen from the run without a break.
  std::function<std::set<Micros>(const std::vector<TraceLine>&)> times;
  // The statuses the sweep must meet: the phase straddles where they change.
  std::set<int> statuses;
};

class BreakInADownload : public testing::TestWithParam<Phase>
{};

TEST_P(BreakInADownload, HardwareGivenBackAndTranscriptAgreesWithStatus)
{
  const Runs runs;
  const Outcome plain = runs.run("kt9", "");
  ASSERT_EQ(plain.result.exit_status, 0);
  ASSERT_TRUE(ends_with(plain.result.out, k_complete));
  const std::set<Micros> times = GetParam().times(plain.trace);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(sweep(runs, "kt9", "", times, { 0 }), GetParam().statuses);
}

// The end of ser_open's port accesses: its end of interrupt to the first controller.
Micros
end_of_open(const std::vector<TraceLine>& lines)
{
  return times_of(lines, "out 0020 20").front();
}

INSTANTIATE_TEST_SUITE_P(
  Tavisro, BreakInADownload,
  testing::Values(Phase{ "spread_over_the_run",
                         [](const std::vector<TraceLine>& lines) {
                           std::set<Micros> times;
                           add_uniform(times, shutdown_time(lines), 80);
                           return times;
                         },
                         { k_dos_exit, 1 } },
                  // The hook of the Ctrl-Break vector, ser_open's vector calls and its port accesses.
                  Phase{ "opening_the_channel",
                         [](const std::vector<TraceLine>& lines) {
                           std::set<Micros> times;
                           const Micros open = times_of(lines, "in  0021").front();
                           add_range(times, open - 60, end_of_open(lines) + 5);
                           return times;
                         },
                         { k_dos_exit, 1 } },
                  // Both line setups (9600, then 38400), the divisor latch selected in between.
                  Phase{ "each_line_setup",
                         [](const std::vector<TraceLine>& lines) {
                           std::set<Micros> times;
                           for (const Micros setup : times_of(lines, "out 02FB 80")) {
                             add_range(times, setup - 12, setup + 12);
                           }
                           return times;
                         },
                         { 1 } },
                  // The first frames: start byte, progress line, the rest of the frame, the reply.
                  Phase{ "sending_frames",
                         [](const std::vector<TraceLine>& lines) {
                           std::set<Micros> times;
                           const std::vector<Micros> starts = times_of(lines, "out 02F8 21");
                           const Micros first = starts.at(starts.size() - 2); // the last two '!' are the frames
                           add_range(times, first - 20, first + 40);
                           add_range(times, first + 40, first + 600, 8);
                           add_range(times, first + 600, shutdown_time(lines) - 2'000, 997);
                           return times;
                         },
                         { 1 } },
                  // The last bytes drained, the completion messages, ser_close, the vector put back, exit.
                  Phase{ "finishing_and_closing",
                         [](const std::vector<TraceLine>& lines) {
                           std::set<Micros> times;
                           const Micros end = shutdown_time(lines);
                           add_range(times, end - 400, end - 120, 6);
                           add_range(times, end - 120, end);
                           return times;
                         },
                         { 1, 0 } }),
  [](const testing::TestParamInfo<Phase>& phase) { return std::string(phase.param.name); });

// ---------------------------------------------------------------------------
// A device that never answers: six rates, the not-responding exit.

TEST(BreakWithASilentDevice, EndsWithinASecondAtAnyRate)
{
  const Runs runs;
  const Outcome plain = runs.run("kt9:rate=none", "");
  ASSERT_EQ(plain.result.exit_status, 2);
  std::set<Micros> times;
  add_uniform(times, shutdown_time(plain.trace), 10);
  // All six rates' line setups, the divisor latch selected in between.
  for (const Micros setup : times_of(plain.trace, "out 02FB 80")) {
    add_range(times, setup - 2, setup + 8);
  }
  const Micros end = shutdown_time(plain.trace);
  add_range(times, end - 60, end, 4);
  EXPECT_EQ(sweep(runs, "kt9:rate=none", "", times, { 2 }), (std::set<int>{ 1, 2 }));
}

// ---------------------------------------------------------------------------
// A device that hangs after the first frame: the tool only polls the
// keyboard and the ring, and reads keys with DOS's raw input.

TEST(BreakInAStalledTransfer, AbortsAtOnceWhereverTheWaitIs)
{
  const Runs runs;
  // A key far ahead keeps the keyboard alive, so only the break ends the wait.
  const std::string keys = "100s:x";
  std::set<Micros> times;
  add_range(times, 3 * k_second, 3 * k_second + 40);
  times.insert(7 * k_second + 123);
  for (const Micros at : times) {
    const Outcome o = runs.run("kt9:stall=1", keys, at, SIGINT);
    check_run(o, at, SIGINT, {});
    EXPECT_EQ(o.result.exit_status, 1) << at;
    EXPECT_LE(shutdown_time(o.trace) - at, 1'000) << "a millisecond is plenty in a stall; signal at " << at;
    ASSERT_FALSE(HasFatalFailure());
  }
}

// ---------------------------------------------------------------------------
// A hang-up that was ignored when the run started (nohup) stays ignored:
// the download goes on to its end.

TEST(HangUpIgnoredAtStart, LeavesTheRunGoing)
{
  const Runs runs;
  const Outcome plain = runs.run("kt9", "");
  ASSERT_EQ(plain.result.exit_status, 0);
  const Micros end = shutdown_time(plain.trace);
  for (const Micros at : { Micros{ 100 }, end / 2 }) {
    const Outcome o = runs.run("kt9", "", at, SIGHUP, true);
    EXPECT_EQ(o.result.exit_status, 0) << at << o.result.out << o.result.err;
    EXPECT_NE(o.result.out.find("download complete!"), std::string::npos) << at;
    EXPECT_NE(runs.run("kt9", "", at, SIGHUP).result.exit_status, 0) << "not ignored: the break as before, at " << at;
  }
}

} // namespace
