// Runs a program as a user would (its own process, argv, environment and
// working directory) and captures what it writes and how it ends.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct RunOptions
{
  // argv[0] is the program's path; the rest are its arguments, passed as they are.
  std::vector<std::string> argv;
  // Variables set for the child on top of (or replacing) this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Where the child starts; empty keeps this process's working directory.
  std::string working_directory;
  // A child still running after this long is killed (with everything it started).
  std::chrono::milliseconds time_limit{ 20'000 };
  // Standard output and error on one pseudo-terminal (raw: no output
  // processing, so its bytes are the program's) that the run reads as a
  // user's terminal would show them; `out` then holds everything the terminal
  // received and `err` stays empty. Standard input stays /dev/null.
  bool on_terminal = false;
};

struct RunResult
{
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error, byte for byte
  int exit_status = -1; // the status passed to exit(), when the child exited
  int signal = 0;       // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool exited() const { return signal == 0 && !timed_out; }
};

// Starts `options.argv[0]` with standard input from /dev/null and waits for
// it to end or for the time limit. A program that cannot be started ends with
// status 127 and a line on `err`. Requires a non-empty argv.
RunResult run_tool(const RunOptions& options);

} // namespace e2e
