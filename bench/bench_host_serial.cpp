// What the host link costs the machine: a poll that finds nothing (made once
// per poll interval for the whole run), and one transmitted byte.
#include "links/host_serial_peer.h"
#include "tests/links/fake_machine_side.h"
#include "tests/links/pty_pair.h"

#include <benchmark/benchmark.h>

namespace {

// The host link on a pseudo-terminal the benchmark holds the master of.
struct LinkOnPty
{
  links_test::PtyPair pty;
  links_test::FakeScheduler scheduler;
  links_test::RecordingLine line{ scheduler };
  std::unique_ptr<links::HostSerialPeer> peer;

  LinkOnPty()
  {
    std::string error;
    auto port = links::HostSerialPort::open(pty.slave_path(), error);
    if (port) {
      peer = std::make_unique<links::HostSerialPeer>(std::move(port), [](std::string_view) {});
      peer->attach(line, scheduler);
    }
  }

  // Whether the link could be made; the benchmark is skipped when not.
  bool made(benchmark::State& state) const
  {
    if (!peer) {
      state.SkipWithError("no pseudo-terminal");
    }
    return peer != nullptr;
  }
};

void
BM_IdlePoll(benchmark::State& state)
{
  LinkOnPty link;
  if (!link.made(state)) {
    return;
  }
  for (auto _ : state) {
    link.peer->poll();
  }
}
BENCHMARK(BM_IdlePoll);

void
BM_TransmitByte(benchmark::State& state)
{
  LinkOnPty link;
  if (!link.made(state)) {
    return;
  }
  std::array<char, 4096> sink{};
  std::size_t sent = 0;
  for (auto _ : state) {
    link.peer->on_transmit({ 0x55, pc::LineFormat{} });
    if (++sent % 1024 == 0) {
      state.PauseTiming();
      while (::read(link.pty.master(), sink.data(), sink.size()) > 0) {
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
  LinkOnPty link;
  if (!link.made(state)) {
    return;
  }
  const char byte = 'A';
  pc::Nanos clock = 0;
  for (auto _ : state) {
    const std::size_t before = link.line.deliveries.size();
    if (::write(link.pty.master(), &byte, 1) != 1) {
      state.SkipWithError("write failed");
      return;
    }
    while (link.line.deliveries.size() == before) {
      link.peer->poll();
      clock += pc::k_second; // far past any character time
      link.scheduler.call_at(clock);
    }
  }
}
BENCHMARK(BM_ReceiveLatency);

} // namespace

BENCHMARK_MAIN();
