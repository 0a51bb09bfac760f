// TAVISRO.COM under DOSBox against kt9sim over DOSBox's null modem (COM1),
// each case beside the host build on our PC with the same device orders:
// the same transcript (as DOS writes it) and status, the device's memory
// equal to the HEX file's image, and vectors, masks and UART registers given
// back. One DOSBox session and one kt9sim per case; all in real time.
#include "tests/dos/dosbox.h"
#include "tests/e2e/hex_file.h"
#include "tests/e2e/run_tool.h"
#include "tests/kt9/kt9sim_process.h"
#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t k_memory_size = 0x10000;

// ---- images and their HEX files ----------------------------------------------

// The image a file of data records describes (the files here have no others).
std::string
image_of(const std::string& hex)
{
  std::string image(k_memory_size, '\xFF');
  std::istringstream lines(hex);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 11 || line[0] != ':' || line.compare(7, 2, "00") != 0) {
      continue;
    }
    const auto count = static_cast<unsigned>(std::stoul(line.substr(1, 2), nullptr, 16));
    const auto address = static_cast<unsigned>(std::stoul(line.substr(3, 4), nullptr, 16));
    for (unsigned i = 0; i < count; ++i) {
      image[(address + i) & 0xFFFFu] = static_cast<char>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
    }
  }
  return image;
}

// `blocks` blocks of random bytes at random places in both halves.
std::string
random_image(int blocks)
{
  std::mt19937 random(18);
  std::string image(k_memory_size, '\xFF');
  for (int b = 0; b < blocks; ++b) {
    const std::size_t at = (random() % (k_memory_size / 16)) * 16;
    for (std::size_t i = 0; i < 16; ++i) {
      image[at + i] = static_cast<char>(random() & 0xFF);
    }
  }
  return image;
}

// Blocks at 0000h..0040h and 8000h..8040h: a restart in either half shows.
std::string
two_halves_image()
{
  std::string image(k_memory_size, '\xFF');
  for (std::size_t b = 0; b < 5; ++b) {
    for (std::size_t i = 0; i < 16; ++i) {
      image[b * 16 + i] = static_cast<char>(b * 16 + i);
      image[0x8000 + b * 16 + i] = static_cast<char>(0x80 + b * 16 + i);
    }
  }
  return image;
}

// ---- the cases ----------------------------------------------------------------

struct DownloadCase
{
  const char* name;
  std::string hex;
  std::string device; // kt9 options, comma separated
  int escape_after_ms = 0;
  int status = 0;
  bool device_holds_image = true;
  int com = 1;           // the port the device is on
  std::string port = ""; // as typed; empty: the port's number
  int irq = 0;           // the port's interrupt line; 0: the PC's default
  dosbox::Speed speed = dosbox::k_slow;
  std::string name_at_speed = "";
};

// Every case at the slow speed; at the fast one, which DOSBox runs at a sixth
// of real time (half a minute for the sample), the sample: its run goes
// through every kind of pause (the wake-up, the switch to 38400, one per frame).
std::vector<DownloadCase>
cases()
{
  const std::string sample = testing_support::read_file(TAVISRO_EXAMPLES_DIR "/kt9_2k.hex");
  std::vector<DownloadCase> slow = {
    { "sample", sample, "" },
    { "random_image_in_both_halves", e2e::hex_of(random_image(400)).text, "" },
    // Frame 2 refused and sent again; frame 8 (8010h) answered 'b': the upper half again, from 8000h.
    { "resend_and_restart_of_a_half", e2e::hex_of(two_halves_image()).text, "reply=E@2,reply=b@8" },
    { "silent_device_after_all_six_rates", sample, "rate=none", 0, 2, false },
    // Escape long after frame 2's reply, however slowly the PC got there.
    { "escape_while_the_device_hangs", sample, "stall=3", 10'000, 1, false },
    // Bytes that are no reply, and a reply too many, on a PC none of us wrote.
    { "stray_bytes_and_an_extra_reply", e2e::hex_of(two_halves_image()).text, "noise=2,extra=4" },
    // The second interrupt controller: COM3 on IRQ 10, vector 72h.
    { "port_13_is_com3_on_irq_10", e2e::hex_of(two_halves_image()).text, "", 0, 0, true, 3, "13", 10 },
  };
  std::vector<DownloadCase> all;
  for (DownloadCase c : slow) {
    const bool also_fast = std::string(c.name) == "sample";
    c.name_at_speed = std::string(dosbox::k_slow.name) + "_" + c.name;
    all.push_back(c);
    if (also_fast) {
      c.speed = dosbox::k_fast;
      c.name_at_speed = std::string(dosbox::k_fast.name) + "_" + c.name;
      all.push_back(c);
    }
  }
  return all;
}

std::string
typed_port(const DownloadCase& c)
{
  return c.port.empty() ? std::to_string(c.com) : c.port;
}

// The host build on our PC, with the same device on COM1 and the virtual clock.
struct HostRun
{
  e2e::RunResult result;
  std::string memory;
};

HostRun
run_on_our_pc(const DownloadCase& c)
{
  const testing_support::TempDir dir;
  dir.write("test.hex", c.hex);
  const std::string image = (dir.path() / "kt9.bin").string();
  e2e::RunOptions options;
  options.argv = { TAVISRO_BINARY, typed_port(c), "test.hex" };
  options.working_directory = dir.path().string();
  options.environment = { { "TAVISRO_COM1", "" },
                          { "TAVISRO_COM2", "" },
                          { "TAVISRO_COM3", "" },
                          { "TAVISRO_COM4", "" },
                          { "TAVISRO_COM3_IRQ", "" },
                          { "TAVISRO_COM4_IRQ", "" },
                          { "TAVISRO_CLOCK", "virtual" },
                          { "TAVISRO_TRACE", "" },
                          { "TAVISRO_KEYS",
                            c.escape_after_ms > 0 ? std::to_string(c.escape_after_ms) + "ms:ESC" : "" } };
  const std::string com = "TAVISRO_COM" + std::to_string(c.com);
  for (auto& [name, value] : options.environment) {
    if (name == com) {
      value = "kt9:" + (c.device.empty() ? "" : c.device + ",") + "image=" + image;
    } else if (name == com + "_IRQ" && c.irq != 0) {
      value = std::to_string(c.irq);
    }
  }
  HostRun run;
  run.result = e2e::run_tool(options);
  run.memory = testing_support::read_file(image);
  return run;
}

// Milliseconds from the device's first frame to the end marker, from its log; -1 without them.
double
transfer_ms(const std::string& log)
{
  double first = -1;
  double end = -1;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const double at = std::atof(line.c_str());
    if (first < 0 && line.find(" frame 1 ") != std::string::npos) {
      first = at;
    }
    if (line.find("end of transfer") != std::string::npos) {
      end = at;
    }
  }
  return first >= 0 && end >= 0 ? end - first : -1;
}

using DosDownload = testing_support::CaseTable<DownloadCase>;

TEST_P(DosDownload, SameAsOnOurPcAndTheDeviceHoldsTheImage)
{
  const HostRun host = run_on_our_pc(c);
  ASSERT_TRUE(host.result.exited());
  ASSERT_EQ(host.result.exit_status, c.status) << host.result.out << host.result.err;

  dosbox::Session session;
  session.copy("TAVISRO.COM", TAVISRO_DOS_COM);
  session.copy("DOSRUN.COM", TAVISRO_DOSRUN_COM);
  session.write("TEST.HEX", c.hex);
  const std::string image = (session.drive() / "kt9.bin").string();
  const std::string log = (session.drive() / "kt9.log").string();
  std::vector<std::string> device{ "image=" + image, "log=" + log };
  if (!c.device.empty()) {
    device.push_back(c.device);
  }
  kt9_test::Kt9SimServer kt9sim(device);
  ASSERT_NE(kt9sim.address(), "") << "kt9sim did not start";
  // DOSRUN counts timer ticks of 54.925 ms.
  const int ticks = c.escape_after_ms > 0 ? (c.escape_after_ms * 1000 + 54924) / 54925 : 0;
  session.line(dosbox::dosrun_line("RUN", "\\TAVISRO.COM " + typed_port(c) + " test.hex", ticks));

  dosbox::Setup setup;
  setup.serial[static_cast<std::size_t>(c.com - 1)] = "nullmodem server:127.0.0.1 port:" + kt9sim.port() +
                                                      " transparent:1" +
                                                      (c.irq != 0 ? " irq:" + std::to_string(c.irq) : "");
  setup.speed = c.speed;
  setup.time_limit = 120s;
  const auto start = std::chrono::steady_clock::now();
  const e2e::RunResult dosbox_result = session.run(setup);
  const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(kt9sim.stop(), 0);
  ASSERT_TRUE(dosbox_result.exited()) << "DOSBox did not end in time";

  const dosbox::ProgramRun run = dosbox::program_run(session, "", "RUN");
  ASSERT_TRUE(run.recorded) << "TAVISRO.COM did not run";
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.termination, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, dosbox::to_cp437(host.result.out)) << "the transcripts differ";
  EXPECT_NE(run.before, "");
  EXPECT_EQ(run.after, run.before) << "vectors, interrupt masks or UART registers not given back";

  const std::string memory = testing_support::read_file(image);
  EXPECT_EQ(memory.size(), k_memory_size);
  EXPECT_TRUE(memory == host.memory) << "the device's memory differs from the host build's run";
  if (c.device_holds_image) {
    EXPECT_NE(run.out.find("download complete!"), std::string::npos);
    EXPECT_TRUE(memory == image_of(c.hex)) << "the device's memory differs from the HEX file's image";
  }
  std::cout << "[ figures  ] " << c.name_at_speed << ": DOSBox " << wall << " s";
  if (const double ms = transfer_ms(testing_support::read_file(log)); ms >= 0) {
    std::cout << ", transfer " << ms << " ms";
  }
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Dosbox, DosDownload, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<DownloadCase>& case_info) {
                           return case_info.param.name_at_speed;
                         });

} // namespace
