// The keyboard checks, with keys typed on the PC's script.
#include "console/keyboard.h"

#include "tests/support/scripted_keys.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using testing_support::TestMachine;
using testing_support::with_keys;

// Extended keys are scripted as 256 plus the scan code; F1 is scan code 3Bh, so it reads as 315.
constexpr std::uint16_t k_f1 = 256 + 0x3B;
constexpr std::uint16_t k_cursor_up = 256 + 0x48;

TEST(KeyReady, IsZeroWithoutAKey)
{
  TestMachine machine;
  EXPECT_EQ(console::key_ready(), 0);
}

TEST(KeyReady, LeavesTheKeyWaiting)
{
  // key_ready returns -1 while a key waits and does not take the key; only key_read consumes it,
  // and after that key_ready returns 0.
  TestMachine machine(with_keys({ { 0, console::k_key_escape } }));
  EXPECT_EQ(console::key_ready(), -1);
  EXPECT_EQ(console::key_ready(), -1);
  EXPECT_EQ(console::key_read(), console::k_key_escape);
  EXPECT_EQ(console::key_ready(), 0);
}

TEST(KeyReady, SeesAKeyOnlyOnceItIsTyped)
{
  // Each scripted key has a typing time. The virtual clock moves only through machine calls, so
  // the loop makes calls until 5 ms, and only then does the key show up.
  TestMachine machine(with_keys({ { 5 * pc::k_millisecond, 'x' } }));
  EXPECT_EQ(console::key_ready(), 0);
  while (machine.machine.now() < 5 * pc::k_millisecond) {
    machine.machine.machine_call();
  }
  EXPECT_EQ(console::key_ready(), -1);
}

struct KeyCase
{
  std::uint16_t typed;
  std::uint16_t read;
};

class KeyRead : public testing::TestWithParam<KeyCase>
{};

TEST_P(KeyRead, GivesTheCharacterOrTwoFiftySixPlusTheScanCode)
{
  TestMachine machine(with_keys({ { 0, GetParam().typed } }));
  EXPECT_EQ(console::key_read(), GetParam().read);
}

// Plain values, including E0h and 81h, come back unchanged; only values from 256 up are extended
// keys.
INSTANTIATE_TEST_SUITE_P(Keys, KeyRead,
                         testing::Values(KeyCase{ 27, 27 }, KeyCase{ k_f1, 315 }, KeyCase{ 'a', 'a' },
                                         KeyCase{ '\r', '\r' }, KeyCase{ 1, 1 }, KeyCase{ 0xE0, 0xE0 },
                                         KeyCase{ 0x81, 0x81 }, KeyCase{ k_cursor_up, k_cursor_up },
                                         KeyCase{ 256 + 0x86, 256 + 0x86 })); // F12

TEST(KeyRead, WaitsForTheNextKeyAndTakesKeysInOrder)
{
  const pc::Nanos later = 30 * pc::k_millisecond;
  // key_read blocks until 30 ms. The second key follows 1 ns after the first and is read second.
  TestMachine machine(with_keys({ { later, k_f1 }, { later + 1, 'q' } }));
  EXPECT_EQ(console::key_read(), 315);
  EXPECT_GE(machine.machine.now(), later);
  EXPECT_EQ(console::key_read(), 'q');
}

} // namespace
