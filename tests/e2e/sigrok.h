// sigrok-cli's UART decoder on a waveform of ours (TAVISRO_VCD), for the
// tests that read one back. SIGROK_CLI_BINARY is its path, empty when it is
// not installed.
#pragma once

#include "tests/e2e/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#define REQUIRE_SIGROK()                                                                                               \
  if (std::string(SIGROK_CLI_BINARY).empty()) {                                                                        \
    GTEST_SKIP() << "sigrok-cli is not installed";                                                                     \
  }

namespace e2e {

// The bytes sigrok's UART decoder reads on `signal` of the VCD at `rate`,
// with `decoder_options` (":data_bits=7:parity=even") after the rate.
inline std::vector<std::uint8_t>
sigrok_bytes(const std::string& vcd, const std::string& signal, unsigned rate, const std::string& decoder_options = "")
{
  e2e::RunOptions options;
  // At the file's 1 ns a second is 10^9 samples; a tenth of a microsecond
  // (87 samples a bit at 115200) is plenty and a hundred times faster.
  options.argv = { SIGROK_CLI_BINARY,
                   "-I",
                   "vcd:downsample=100",
                   "-i",
                   vcd,
                   "-P",
                   "uart:baudrate=" + std::to_string(rate) + ":rx=" + signal + decoder_options,
                   "-A",
                   "uart=rx-data" };
  options.time_limit = std::chrono::seconds(60);
  const e2e::RunResult result = e2e::run_tool(options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::uint8_t> bytes;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // "uart-1: 4F"
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(colon + 2), nullptr, 16)));
    }
  }
  return bytes;
}

inline bool
contains(const std::vector<std::uint8_t>& all, const std::vector<std::uint8_t>& run)
{
  return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

inline std::vector<std::uint8_t>
bytes_of(const std::string& text)
{
  return { text.begin(), text.end() };
}

} // namespace e2e
