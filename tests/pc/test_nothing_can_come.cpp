// A program that waits for a byte or a key that can never come: the PC ends
// the run (status 125) instead of letting it spin, but never while something
// can still arrive or while the program watches time.
#include "pc/machine.h"
#include "platform/runtime.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TestMachine;

constexpr pc::FarPtr k_tick = pc::far(0x0040, 0x006C);
constexpr pc::FarPtr k_some_word = pc::far(0x2000, 0x0000);

bool
key_ready()
{
  pc::Regs r;
  r.set_ah(0x11);
  pc::int86(0x16, r);
  return !r.zf;
}

// The reply wait's shape: the keyboard and a word of memory, nothing else.
// Returns how many rounds it made before something turned up, or `limit`.
long
wait_for_key_or_word(long limit)
{
  for (long round = 0; round < limit; ++round) {
    if (key_ready() || pc::peekw(k_some_word) != 0) {
      return round;
    }
  }
  return limit;
}

TEST(NothingCanCome, AWaitOnKeysAndMemoryWithNothingToComeEnds)
{
  TestMachine t;
  EXPECT_EQ(t.exit_status_of([] { wait_for_key_or_word(1'000); }), pc::k_machine_fault_status);
  EXPECT_NE(t.err.text.find("pc: the program waits for a byte or a key, but none can come"), std::string::npos)
    << t.err.text;
}

TEST(NothingCanCome, AKeyStillToComeIsWaitedFor)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.keys = { { 50 * pc::k_millisecond, 'x' } };
  TestMachine t(setup);
  long rounds = 0;
  EXPECT_EQ(t.exit_status_of([&] { rounds = wait_for_key_or_word(1'000'000); }), -1);
  EXPECT_LT(rounds, 1'000'000);
  EXPECT_GE(t.machine.now(), 50 * pc::k_millisecond);
}

TEST(NothingCanCome, AByteOnItsWayIsWaitedFor)
{
  TestMachine t;
  auto peer = std::make_unique<pc::ScriptedPeer>();
  peer->send_at(30 * pc::k_millisecond, 'A');
  t.machine.wire(1, std::move(peer));
  // Nobody takes the byte from the UART: it waits there, and so does the program.
  EXPECT_EQ(t.exit_status_of([] { wait_for_key_or_word(100'000); }), -1);
  EXPECT_GE(t.machine.now(), 30 * pc::k_millisecond);
}

// A program that also watches the timer tick waits for time, which passes.
TEST(NothingCanCome, AWaitThatWatchesTheTickIsLeftAlone)
{
  TestMachine t;
  EXPECT_EQ(t.exit_status_of([] {
    const std::uint16_t start = pc::peekw(k_tick);
    while (static_cast<std::uint16_t>(pc::peekw(k_tick) - start) < 3) {
      key_ready();
    }
  }),
            -1);
}

// A program that writes memory between its checks is doing something.
TEST(NothingCanCome, AProgramThatWritesBetweenChecksIsLeftAlone)
{
  TestMachine t;
  EXPECT_EQ(t.exit_status_of([] {
    for (std::uint16_t i = 1; i < 2'000; ++i) {
      key_ready();
      pc::pokew(pc::far(0x2000, 0x0002), i);
    }
  }),
            -1);
}

} // namespace
