// The real clock's pass through a wait on a port: a program that reads a
// port until it changes sees the change at the moment it would have had it
// read at every call, in a handful of reads; the virtual clock reads on.
#include "pc/machine.h"
#include "pc/time.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TestMachine;

constexpr std::uint16_t k_com1 = 0x3F8;
constexpr std::uint16_t k_lcr = k_com1 + 3;
constexpr std::uint16_t k_lsr = k_com1 + 5;
constexpr std::uint8_t k_lsr_temt = 0x40;

struct Waited
{
  pc::Nanos took = 0;
  long reads = 0;
};

// Sends one byte at 38400 bit/s and reads LSR until the transmitter is empty.
Waited
send_and_wait(pc::ClockKind clock)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.clock = clock;
  setup.call_cost = pc::k_real_call_cost; // the same speed in both clocks
  TestMachine t(setup);
  Waited waited;
  t.exit_status_of([&] {
    pc::outp(k_lcr, 0x80);
    pc::outp(k_com1, 3); // divisor 3: 38400 bit/s
    pc::outp(k_com1 + 1, 0);
    pc::outp(k_lcr, 0x03);
    const pc::Nanos start = t.machine.now();
    pc::outp(k_com1, 'x');
    while ((pc::inp(k_lsr) & k_lsr_temt) == 0) {
      ++waited.reads;
    }
    waited.took = t.machine.now() - start;
  });
  return waited;
}

TEST(PortWait, TheRealClockSeesTheTransmitterEmptyAtTheSameMomentInAFewReads)
{
  const Waited each_call = send_and_wait(pc::ClockKind::virtual_clock);
  const Waited passed = send_and_wait(pc::ClockKind::real_clock);
  const pc::Nanos character = pc::char_time(pc::line_format(38'400));
  EXPECT_GE(each_call.took, character);
  EXPECT_GT(each_call.reads, 400) << "the virtual clock reads at every call";
  EXPECT_LT(passed.reads, 5);
  EXPECT_LE(passed.took, each_call.took + pc::k_real_call_cost) << "not seen later";
  EXPECT_GE(passed.took, character) << "not seen sooner";
}

} // namespace
