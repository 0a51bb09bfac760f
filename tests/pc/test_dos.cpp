// DOS console input (INT 21h 07h) and the keyboard check (INT 16h 11h)
// against scripted keys on the virtual clock.
#include "pc/machine.h"
#include "platform/runtime.h"
#include "tests/support/scripted_keys.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using testing_support::key_waiting;
using testing_support::TestMachine;
using testing_support::with_keys;

TEST(KeyboardCheck, KeyComesAtItsTimeAndStaysQueued)
{
  // The script puts key 27 at 2 ms, and the port reads move virtual time forward until then.
  TestMachine t(with_keys({ { 2 * pc::k_millisecond, 27 } }));
  EXPECT_FALSE(key_waiting());
  while (t.machine.now() < 2 * pc::k_millisecond) {
    pc::inp(0x3FD);
  }
  std::uint16_t ax = 0;
  EXPECT_TRUE(key_waiting(&ax));
  // The check reports the key word without taking it. ESC gives 011Bh, with 01h high and 27 (1Bh)
  // low.
  EXPECT_EQ(ax, 0x011B);
  EXPECT_TRUE(key_waiting()) << "still there";
  EXPECT_EQ(testing_support::dos_read_key(), 27);
  EXPECT_FALSE(key_waiting());
}

TEST(KeyboardCheck, ExtendedKeyWordHasScanCodeHigh)
{
  // In a script, the 100h bit marks an extended key whose scan code is the low byte. So 13Bh gives
  // AX 3B00h, with AL 0.
  TestMachine t(with_keys({ { 0, 0x13B } }));
  std::uint16_t ax = 0;
  ASSERT_TRUE(key_waiting(&ax));
  EXPECT_EQ(ax, 0x3B00);
}

TEST(ConsoleInput, ExtendedKeyComesAsZeroThenScanCode)
{
  TestMachine t(with_keys({ { 0, 0x13B }, { 0, 'a' } }));
  // An extended key comes from console input as two reads: first 0, then the scan code.
  EXPECT_EQ(testing_support::dos_read_key(), 0);
  EXPECT_EQ(testing_support::dos_read_key(), 0x3B);
  EXPECT_EQ(testing_support::dos_read_key(), 'a');
}

TEST(ConsoleInput, WaitLetsVirtualTimeRunToTheKey)
{
  TestMachine t(with_keys({ { 3 * pc::k_second, 'k' } }));
  // The wait lets virtual time run up to the key and stops less than 10 µs after 3 s.
  EXPECT_EQ(testing_support::dos_read_key(), 'k');
  EXPECT_GE(t.machine.now(), 3 * pc::k_second);
  EXPECT_LT(t.machine.now(), 3 * pc::k_second + 10 * pc::k_microsecond);
  // 0040:006Ch is the tick count. 3 s / 54.925 ms is about 54.6, which gives 54 whole ticks.
  EXPECT_EQ(pc::peekw(pc::far(0x40, 0x6C)), 54) << "the tick went on meanwhile";
}

TEST(ConsoleInput, KeysComeInTimeOrderWhateverTheScriptOrder)
{
  // Script order does not matter: 'a' at 1 ms comes before 'b' at 2 ms.
  TestMachine t(with_keys({ { 2 * pc::k_millisecond, 'b' }, { pc::k_millisecond, 'a' } }));
  EXPECT_EQ(testing_support::dos_read_key(), 'a');
  EXPECT_EQ(testing_support::dos_read_key(), 'b');
}

TEST(ConsoleInput, NoKeyCanEverComeEndsTheRun)
{
  TestMachine t(with_keys({ { 0, 'x' } }));
  EXPECT_EQ(testing_support::dos_read_key(), 'x');
  // With the script used up, no key can ever arrive. The read ends the run with the fault status
  // and a message.
  EXPECT_EQ(t.exit_status_of([] { testing_support::dos_read_key(); }), pc::k_machine_fault_status);
  EXPECT_NE(t.err.text.find("waits for a key"), std::string::npos) << t.err.text;
}

TEST(UnknownFunctions, LeaveTheRegistersAlone)
{
  TestMachine t;
  pc::Regs r;
  // Function 30h is not one the tool serves, so AX and BX come back unchanged.
  r.ax = 0x3000;
  r.bx = 0x1234;
  pc::int86(0x21, r);
  EXPECT_EQ(r.ax, 0x3000);
  EXPECT_EQ(r.bx, 0x1234);
}

} // namespace
