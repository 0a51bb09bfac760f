// The real clock's pass through a wait on a port: a program that reads a
// port until it changes sees the change at the moment it would have had it
// read at every call, in a handful of reads; the virtual clock reads on.
// A delay loop's passes (peekw_while) are the calls of a loop of peekw.
#include "pc/machine.h"
#include "pc/time.h"
#include "pc/trace.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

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

struct Passes
{
  std::uint32_t found = 0;
  pc::Nanos at = 0;
  std::vector<pc::TraceEntry> trace;
};

constexpr pc::FarPtr k_tick_word = pc::far(0x0040, 0x006C);
constexpr pc::FarPtr k_cursor_shape = pc::far(0x0040, 0x0060);

// After a byte set going at 38400 bit/s (UART events due meanwhile), reads
// `word` while it keeps its value, `most` times at most, in one call or as a
// loop of peekw.
Passes
read_while(pc::ClockKind clock, pc::FarPtr word, std::uint32_t most, bool in_one_call)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.clock = clock;
  setup.call_cost = pc::k_real_call_cost;
  TestMachine t(setup);
  t.machine.trace().set_recording(true);
  Passes passes;
  t.exit_status_of([&] {
    pc::enable();
    pc::outp(k_lcr, 0x80);
    pc::outp(k_com1, 3);
    pc::outp(k_com1 + 1, 0);
    pc::outp(k_lcr, 0x03);
    pc::outp(k_com1, 'x');
    const std::uint16_t noted = pc::peekw(word);
    if (in_one_call) {
      passes.found = pc::peekw_while(word, noted, most);
    } else {
      while (passes.found < most && pc::peekw(word) == noted) {
        ++passes.found;
      }
    }
    passes.at = t.machine.now();
    (void)pc::inp(k_lsr); // a port access after them, at its time, in the trace
  });
  passes.trace = t.machine.trace().entries();
  return passes;
}

TEST(DelayPasses, MakeTheCallsOfALoopOfReadsUpToTheWordsChangeOrTheLimit)
{
  const std::uint32_t endless = ~std::uint32_t{ 0 };
  for (const auto clock : { pc::ClockKind::virtual_clock, pc::ClockKind::real_clock }) {
    for (const auto& [word, most] :
         { std::tuple{ k_cursor_shape, std::uint32_t{ 0 } }, std::tuple{ k_cursor_shape, std::uint32_t{ 1 } },
           std::tuple{ k_cursor_shape, std::uint32_t{ 3'000 } }, std::tuple{ k_cursor_shape, std::uint32_t{ 250'000 } },
           std::tuple{ k_tick_word, endless } }) {
      SCOPED_TRACE(testing::Message() << (clock == pc::ClockKind::real_clock ? "real" : "virtual") << " clock, "
                                      << (word == k_tick_word ? "tick word" : "cursor shape") << ", at most " << most);
      const Passes loop = read_while(clock, word, most, false);
      const Passes batch = read_while(clock, word, most, true);
      EXPECT_EQ(batch.found, loop.found);
      EXPECT_EQ(batch.at, loop.at);
      EXPECT_EQ(batch.trace, loop.trace);
      if (word == k_tick_word) {
        EXPECT_GT(loop.found, 0u);
        EXPECT_LT(loop.found, endless) << "the tick ends it";
      } else {
        EXPECT_EQ(loop.found, most);
      }
    }
  }
}

} // namespace
