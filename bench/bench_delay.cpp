// The delay unit in the real clock. delay_ms(400) should last 400 units of
// the BIOS tick / 55.625: 394.97 ms. Each repetition powers a fresh PC on and
// calibrates anew, as every run of the tool does. Two figures: the PC's own
// time (what the trace shows), and the host's time from a byte the PC could
// send before the delay to one it could send after it (what a device sees;
// a host link holds a byte back until the host's clock has reached its time).
#include "console/delay.h"

#include "pc/console_stream.h"
#include "pc/machine.h"
#include "pc/time.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace {

constexpr std::uint16_t k_units = 400;
constexpr double k_units_per_tick = 55.625;
constexpr double k_expected_ms = k_units * static_cast<double>(pc::k_bios_tick) / k_units_per_tick / 1e6;

void
BM_DelayMs400(benchmark::State& state)
{
  pc::MachineSetup setup;
  setup.clock = pc::ClockKind::real_clock;
  pc::Machine machine(setup);
  const pc::CurrentMachine current(machine);
  pc::StringSink out;
  pc::StringSink err;
  machine.set_console_sinks(out, err);

  console::delay_power_on();
  console::delay_ms(1); // the start-up's calibrating call

  double host_ms = 0;
  double pc_ms = 0;
  for (auto _ : state) {
    const pc::Nanos pc_start = machine.now();
    machine.scheduler().wait_host_time(pc_start);
    const auto start = std::chrono::steady_clock::now();
    console::delay_ms(k_units);
    machine.scheduler().wait_host_time(machine.now());
    host_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    pc_ms += static_cast<double>(machine.now() - pc_start) / 1e6;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["calibration"] = console::delay_calibration();
  state.counters["expected_ms"] = k_expected_ms;
  state.counters["pc_error_pct"] = (pc_ms / iterations - k_expected_ms) / k_expected_ms * 100.0;
  state.counters["host_error_pct"] = (host_ms / iterations - k_expected_ms) / k_expected_ms * 100.0;
  machine.shutdown();
}
BENCHMARK(BM_DelayMs400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(10);

} // namespace

BENCHMARK_MAIN();
