// What the host link costs the machine: a poll that finds nothing (made once
// per poll interval for the whole run), and one transmitted byte.
#include "links/host_serial_peer.h"
#include "tests/links/fake_machine_side.h"
#include "tests/links/pty_pair.h"

#include <benchmark/benchmark.h>

namespace {

struct Bench
{
  links_test::PtyPair pty;
  links_test::FakeScheduler scheduler;
  links_test::RecordingLine line{ scheduler };
  std::unique_ptr<links::HostSerialPeer> peer;

  Bench()
  {
    std::string error;
    auto port = links::HostSerialPort::open(pty.slave_path(), error);
    if (port) {
      peer = std::make_unique<links::HostSerialPeer>(std::move(port), [](std::string_view) {});
      peer->attach(line, scheduler);
    }
  }
};

void
BM_IdlePoll(benchmark::State& state)
{
  Bench bench;
  if (!bench.peer) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  for (auto _ : state) {
    bench.peer->poll();
  }
}
BENCHMARK(BM_IdlePoll);

void
BM_TransmitByte(benchmark::State& state)
{
  Bench bench;
  if (!bench.peer) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::array<char, 4096> sink{};
  std::size_t sent = 0;
  for (auto _ : state) {
    bench.peer->on_transmit({ 0x55, pc::LineFormat{} });
    if (++sent % 1024 == 0) {
      state.PauseTiming();
      while (::read(bench.pty.master(), sink.data(), sink.size()) > 0) {
      }
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TransmitByte);

// A received byte from the device's write to its delivery at the UART,
// pseudo-terminal and machine-call polling included.
void
BM_ReceiveLatency(benchmark::State& state)
{
  Bench bench;
  if (!bench.peer) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const char byte = 'A';
  pc::Nanos clock = 0;
  for (auto _ : state) {
    const std::size_t before = bench.line.deliveries.size();
    if (::write(bench.pty.master(), &byte, 1) != 1) {
      state.SkipWithError("write failed");
      return;
    }
    while (bench.line.deliveries.size() == before) {
      bench.peer->poll();
      clock += pc::k_second; // far past any character time
      bench.scheduler.call_at(clock);
    }
  }
}
BENCHMARK(BM_ReceiveLatency);

} // namespace

BENCHMARK_MAIN();
