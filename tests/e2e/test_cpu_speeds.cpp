// The sample's download on PCs of very different speeds, from a nanosecond to
// a microsecond per call into the PC: the delay calibration keeps its whole
// quotient, so every PC gets the same unit and so the same run. (With only the
// quotient's low 16 bits, a call under about 15 ns made the unit shrink or
// wrap, and the rate search failed.) The pauses themselves are measured on
// the PC's clock in tests/console/test_delay.cpp: a trace of a fast PC holds
// every one of its many status reads while a byte goes out.
#include "tests/e2e/run_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::read_file;

struct SampleRun
{
  e2e::RunResult result;
  std::string device_memory;
};

SampleRun
download_sample(int nanoseconds_per_call)
{
  const testing_support::TempDir dir;
  const std::string memory_path = (dir.path() / "kt9.bin").string();
  e2e::RunOptions options;
  options.argv = { TAVISRO_BINARY, "2", TAVISRO_EXAMPLES_DIR "/kt9_2k.hex" };
  options.environment = { { "TAVISRO_COM1", "" },
                          { "TAVISRO_COM2", "kt9:image=" + memory_path },
                          { "TAVISRO_COM3", "" },
                          { "TAVISRO_COM4", "" },
                          { "TAVISRO_KEYS", "" },
                          { "TAVISRO_CLOCK", "virtual" },
                          { "TAVISRO_TEST_SIGNAL", "" },
                          { "TAVISRO_TRACE", "" },
                          { "TAVISRO_CPU_NS", std::to_string(nanoseconds_per_call) } };
  // A nanosecond per call is a few thousand million calls.
  options.time_limit = std::chrono::milliseconds(150'000);
  SampleRun run;
  run.result = e2e::run_tool(options);
  run.device_memory = read_file(memory_path);
  return run;
}

class CpuSpeed : public testing::TestWithParam<int>
{};

TEST_P(CpuSpeed, TheSampleDownloadsAsOnAMicrosecondPc)
{
  static const SampleRun reference = download_sample(1'000);
  ASSERT_TRUE(reference.result.exited());
  ASSERT_EQ(reference.result.exit_status, 0);
  ASSERT_NE(reference.result.out.find("download complete!"), std::string::npos) << reference.result.out;

  const SampleRun run = download_sample(GetParam());

  ASSERT_TRUE(run.result.exited()) << "signal " << run.result.signal << (run.result.timed_out ? ", timed out" : "");
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.out, reference.result.out) << "the transcript, byte for byte";
  EXPECT_EQ(run.device_memory.size(), 65'536u);
  EXPECT_TRUE(run.device_memory == reference.device_memory) << "the device's memory";
}

// The five speeds whose unit the low 16 bits got wrong, and a PC of 100 ns per call.
INSTANTIATE_TEST_SUITE_P(NanosecondsPerCall, CpuSpeed, testing::Values(1, 2, 3, 5, 15, 100),
                         [](const testing::TestParamInfo<int>& speed) { return std::to_string(speed.param) + "ns"; });

} // namespace
