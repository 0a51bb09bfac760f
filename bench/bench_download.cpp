// A whole 64 KB download (4,096 used blocks) against the simulated loader on
// the virtual clock: the host time it takes, and the modelled line time of the
// transfer against the protocol's own floor.
//
// Floor, from the first frame's start byte to the end marker's last byte:
// 4,096 frames of 21 bytes and 4,096 one-byte replies at 38400 baud, the two
// delay units after each frame, the device's turnaround before each reply,
// and the three bytes of the end marker, all one after the other.
//
// The line overlaps some of that: the pause starts when the sum byte is handed
// to the UART, two bytes before it has left (holding and shift register), and
// the turnaround and the reply fall inside the pause. The tight floor per
// frame is therefore the longer of 19 bytes + 2 units and 21 bytes +
// turnaround + 1 byte. What lies above it is the tool's own cost: machine
// calls between the reply and the next start byte.
#include "app/program_flow.h"
#include "app/target_connection.h"
#include "console/delay.h"
#include "kt9/kt9_factory.h"
#include "pc/console_stream.h"
#include "pc/line.h"
#include "pc/machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr long k_blocks = 4096;
constexpr std::uint32_t k_transfer_rate = 38400;

// Between the PC and the loader: notes when the transfer's first and last bytes left the PC.
class Stopwatch : public pc::Peer
{
public:
  explicit Stopwatch(std::unique_ptr<pc::Peer> inner)
    : m_inner(std::move(inner))
  {
  }

  void attach(pc::ComLine& line, pc::Scheduler& scheduler) override
  {
    m_scheduler = &scheduler;
    m_inner->attach(line, scheduler);
  }
  void on_transmit(pc::LineByte byte) override
  {
    if (pc::bit_rate(byte.format) == k_transfer_rate) {
      if (m_first_frame_byte == 0 && byte.data == '!') {
        m_first_frame_byte = m_scheduler->now();
      }
      m_last_byte = m_scheduler->now();
    }
    m_inner->on_transmit(byte);
  }
  void on_line_format(pc::LineFormat format) override { m_inner->on_line_format(format); }
  void on_modem_control(bool dtr, bool rts) override { m_inner->on_modem_control(dtr, rts); }
  void shutdown() override { m_inner->shutdown(); }

  // From the start of the first frame's first byte to the end of the last byte sent at 38400.
  pc::Nanos transfer_time() const
  {
    return m_last_byte - (m_first_frame_byte - pc::char_time(pc::line_format(k_transfer_rate)));
  }

private:
  std::unique_ptr<pc::Peer> m_inner;
  pc::Scheduler* m_scheduler = nullptr;
  pc::Nanos m_first_frame_byte = 0;
  pc::Nanos m_last_byte = 0;
};

// Every block used, the contents varied; written once for all runs.
const std::string&
full_image_file()
{
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "tavisro_bench_full.hex").string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (unsigned address = 0; address < 0x10000; address += 16) {
      char line[64];
      unsigned sum = 16 + (address >> 8) + (address & 0xFF);
      int at = std::snprintf(line, sizeof line, ":10%04X00", address);
      for (unsigned i = 0; i < 16; ++i) {
        const unsigned byte = ((address + i) * 7 + (address + i) / 256) & 0xFF;
        sum += byte;
        at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X", byte);
      }
      std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
      out << line;
    }
    out << ":00000001FF\r\n";
    return file;
  }();
  return path;
}

struct DownloadResult
{
  int status = -1;
  pc::Nanos transfer = 0;
  pc::Nanos unit = 0; // one delay unit as calibrated in this run
};

DownloadResult
run_download(pc::Nanos call_cost, const std::string& kt9_options)
{
  pc::MachineSetup setup;
  setup.com[1] = pc::default_com_port(2);
  setup.call_cost = call_cost;
  pc::Machine machine(setup);
  std::string error;
  std::unique_ptr<pc::Peer> loader = kt9::make_kt9_loader(kt9_options, error);
  if (!loader) {
    throw std::runtime_error(error);
  }
  auto watch = std::make_unique<Stopwatch>(std::move(loader));
  const Stopwatch& stopwatch = *watch;
  machine.wire(2, std::move(watch));
  pc::StringSink out;
  pc::StringSink err;
  machine.set_console_sinks(out, err);
  machine.set_exit_handler([](int status) { throw pc::ProcessExit{ status }; });
  const pc::CurrentMachine scope(machine);

  // A fresh process each time: port 1 until the argument, delay not calibrated.
  app::com_port = 1;
  console::delay_power_on();
  std::string program = "tavisro";
  std::string port = "2";
  std::string file = full_image_file();
  char* argv[] = { program.data(), port.data(), file.data(), nullptr };
  DownloadResult result;
  try {
    app::tavisro_main(3, argv);
  } catch (const pc::ProcessExit& exit) {
    result.status = exit.status;
  }
  result.transfer = stopwatch.transfer_time();
  // One pass of the delay loop is one machine call.
  result.unit = static_cast<pc::Nanos>(console::delay_calibration()) * call_cost;
  return result;
}

pc::Nanos
floor_time(pc::Nanos unit, pc::Nanos turnaround)
{
  const pc::Nanos byte = pc::char_time(pc::line_format(k_transfer_rate));
  return k_blocks * (21 + 1) * byte + k_blocks * 2 * unit + k_blocks * turnaround + 3 * byte;
}

pc::Nanos
tight_floor_time(pc::Nanos unit, pc::Nanos turnaround)
{
  const pc::Nanos byte = pc::char_time(pc::line_format(k_transfer_rate));
  const pc::Nanos frame = std::max(19 * byte + 2 * unit, 21 * byte + turnaround + byte);
  return k_blocks * frame + 3 * byte;
}

// Arguments: the virtual cost of one machine call in ns (the modelled CPU
// speed), and the device's turnaround in us.
void
BM_FullDownload(benchmark::State& state)
{
  const auto call_cost = static_cast<pc::Nanos>(state.range(0));
  const auto turnaround_us = state.range(1);
  const std::string options = "turnaround=" + std::to_string(turnaround_us) + "us";
  DownloadResult last;
  for (auto _ : state) {
    last = run_download(call_cost, options);
    if (last.status != 0) {
      state.SkipWithError("the download did not succeed");
      return;
    }
  }
  const pc::Nanos floor = floor_time(last.unit, turnaround_us * pc::k_microsecond);
  const pc::Nanos tight = tight_floor_time(last.unit, turnaround_us * pc::k_microsecond);
  state.counters["transfer_s"] = static_cast<double>(last.transfer) / 1e9;
  state.counters["floor_s"] = static_cast<double>(floor) / 1e9;
  state.counters["unit_us"] = static_cast<double>(last.unit) / 1e3;
  state.counters["overhead_pct"] = 100.0 * static_cast<double>(last.transfer - floor) / static_cast<double>(floor);
  state.counters["tight_floor_s"] = static_cast<double>(tight) / 1e9;
  state.counters["tight_overhead_pct"] =
    100.0 * static_cast<double>(last.transfer - tight) / static_cast<double>(tight);
  state.counters["tight_overhead_us_per_frame"] =
    static_cast<double>(last.transfer - tight) / 1e3 / static_cast<double>(k_blocks);
  state.SetItemsProcessed(state.iterations() * k_blocks);
}
BENCHMARK(BM_FullDownload)
  ->Args({ 1000, 200 }) // the PC's default call cost, the loader's default turnaround
  ->Args({ 1000, 0 })
  ->Args({ 100, 200 }) // a PC ten times faster
  ->Unit(benchmark::kMillisecond)
  ->MeasureProcessCPUTime()
  ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
