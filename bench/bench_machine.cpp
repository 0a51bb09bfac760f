// How fast the PC runs the tool's busiest calls on the virtual clock.
#include "pc/bios_data_area.h"
#include "pc/machine.h"
#include "platform/runtime.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_machine.h"

#include <benchmark/benchmark.h>

namespace {

pc::MachineSetup
bench_setup()
{
  pc::MachineSetup setup;
  setup.com[0] = pc::default_com_port(1);
  return setup;
}

// The transmit wait: reading the line status register.
void
BM_PortRead(benchmark::State& state)
{
  pc::Machine machine(bench_setup());
  pc::CurrentMachine scope(machine);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pc::inp(0x3FD));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortRead);

// The delay loop: reading the BIOS tick word.
void
BM_TickRead(benchmark::State& state)
{
  pc::Machine machine(bench_setup());
  pc::CurrentMachine scope(machine);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pc::peekw(pc::bda::at(pc::bda::k_timer_ticks)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickRead);

void
receive()
{
  pc::inp(0x3FA);
  pc::inp(0x3F8);
  pc::outp(0x20, 0x20);
}

// Bytes arriving back to back at 38400 with an interrupt each: one second of
// virtual line time per iteration.
void
BM_ReceiveSecondAt38400(benchmark::State& state)
{
  for (auto _ : state) {
    pc::Machine machine(bench_setup());
    pc::CurrentMachine scope(machine);
    auto peer = std::make_unique<pc::ScriptedPeer>();
    peer->send_text_at(0, std::string(3840, 'x'));
    machine.wire(1, std::move(peer));
    testing_support::hook_vector(0x0C, receive);
    testing_support::set_38400_8n1(0x3F8);
    pc::outp(0x21, 0xA8);
    pc::outp(0x3F9, 0x01);
    pc::outp(0x3FC, 0x08);
    while (machine.now() < pc::k_second) {
      pc::inp(0x3FD);
    }
  }
  state.SetItemsProcessed(state.iterations() * 3840);
}
BENCHMARK(BM_ReceiveSecondAt38400)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
