// The calibrated delay in the virtual clock, where every machine call costs
// exactly the set-up's call cost, so loop passes and time are exact; and in
// the real clock, where a call stands for the same time whatever the host does.
#include "console/delay.h"

#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::TestMachine;

constexpr pc::FarPtr k_reference_word = pc::far(0x0040, 0x0060);
constexpr pc::Nanos k_tick = pc::k_bios_tick;
constexpr double k_units_per_tick = 55.625;

pc::MachineSetup
with_call_cost(pc::Nanos cost)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.call_cost = cost;
  return setup;
}

// A PC of a given speed, with the delay as at program load.
class DelayPc
{
public:
  explicit DelayPc(pc::Nanos call_cost)
    : cost(call_cost)
    , pc(with_call_cost(call_cost))
  {
    console::delay_power_on();
  }

  pc::Nanos time_of_delay(std::uint16_t n)
  {
    const pc::Nanos start = pc.machine.now();
    console::delay_ms(n);
    return pc.machine.now() - start;
  }

  // Lets the clock run to `when` with calls that touch nothing.
  void run_until(pc::Nanos when)
  {
    while (pc.machine.now() < when) {
      pc.machine.machine_call();
    }
  }

  pc::Nanos cost;
  TestMachine pc;
};

class CalibratedUnit : public testing::TestWithParam<pc::Nanos>
{};

TEST_P(CalibratedUnit, IsTheTickOver55_625WithinOnePass)
{
  DelayPc machine(GetParam());
  machine.time_of_delay(0);

  const std::uint32_t passes = console::delay_calibration();
  ASSERT_NE(passes, 0u);
  const double unit = static_cast<double>(passes) * static_cast<double>(machine.cost);
  EXPECT_NEAR(unit, static_cast<double>(k_tick) / k_units_per_tick, static_cast<double>(machine.cost));
}

TEST_P(CalibratedUnit, WaitSpendsExactlyThatManyPassesPerUnit)
{
  DelayPc machine(GetParam());
  machine.time_of_delay(1);
  const pc::Nanos passes = console::delay_calibration();

  // One read of the reference word to note it, then one read per pass.
  for (const std::uint16_t n : { std::uint16_t{ 1 }, std::uint16_t{ 7 }, std::uint16_t{ 400 } }) {
    SCOPED_TRACE(n);
    EXPECT_EQ(machine.time_of_delay(n), (1 + n * passes) * machine.cost);
  }
  EXPECT_EQ(console::delay_calibration(), passes) << "calibrated once for the whole run";
}

// From a slow PC (a few dozen passes per unit) to a fast one (about a
// million, far past 16 bits).
INSTANTIATE_TEST_SUITE_P(CallCosts, CalibratedUnit,
                         testing::Values(pc::Nanos{ 1 }, pc::Nanos{ 5 }, pc::Nanos{ 15 }, pc::Nanos{ 137 },
                                         pc::Nanos{ 250 }, pc::Nanos{ 1'000 }, pc::Nanos{ 3'000 }, pc::Nanos{ 40'000 }),
                         [](const testing::TestParamInfo<pc::Nanos>& cost) {
                           return std::to_string(cost.param) + "ns";
                         });

// The tool's pauses (50 units before a wake-up CR, 150 from one to the next,
// 400 around the switch to 38400) last as long on every PC: within 2 percent
// of that many ticks over 55.625, from 1 ns to 1 us per call (a slower PC's
// unit of a few dozen passes loses up to one pass in its truncation).
class Pauses : public testing::TestWithParam<pc::Nanos>
{};

TEST_P(Pauses, LastTheirUnitsWithinTwoPercent)
{
  DelayPc machine(GetParam());
  machine.time_of_delay(1);
  for (const std::uint16_t n : { std::uint16_t{ 50 }, std::uint16_t{ 150 }, std::uint16_t{ 400 } }) {
    SCOPED_TRACE(n);
    const double expected = n * static_cast<double>(k_tick) / k_units_per_tick;
    EXPECT_NEAR(static_cast<double>(machine.time_of_delay(n)), expected, 0.02 * expected);
  }
}

INSTANTIATE_TEST_SUITE_P(CallCosts, Pauses,
                         testing::Values(pc::Nanos{ 1 }, pc::Nanos{ 2 }, pc::Nanos{ 3 }, pc::Nanos{ 5 },
                                         pc::Nanos{ 15 }, pc::Nanos{ 100 }, pc::Nanos{ 1'000 }),
                         [](const testing::TestParamInfo<pc::Nanos>& cost) {
                           return std::to_string(cost.param) + "ns";
                         });

TEST(DelayZero, CalibratesFirstThenReturnsAtOnce)
{
  DelayPc machine(1'000);
  const pc::Nanos first = machine.time_of_delay(0);
  EXPECT_NE(console::delay_calibration(), 0u);
  EXPECT_GE(first, k_tick);
  EXPECT_EQ(machine.time_of_delay(0), machine.cost) << "only the reference word is noted";
}

// The first call waits for a fresh tick and then counts through one whole
// tick, wherever in a tick it starts.
TEST(FirstCall, IsOneToTwoTicksLongerThanALaterOne)
{
  for (const pc::Nanos phase : { pc::Nanos{ 0 }, k_tick / 3, k_tick / 2, k_tick - 5'000, k_tick + 2'000 }) {
    SCOPED_TRACE(phase);
    DelayPc machine(1'000);
    machine.run_until(phase);
    const pc::Nanos first = machine.time_of_delay(20);
    const pc::Nanos later = machine.time_of_delay(20);
    // A few calls either way: the reads that find each tick's edge.
    EXPECT_GE(first - later, k_tick - 3 * machine.cost);
    EXPECT_LE(first - later, 2 * k_tick + 3 * machine.cost);
  }
}

// 55 passes or fewer per tick give the quotient 0: the unit takes no passes
// and every call calibrates again; 56 passes are enough for one per unit.
TEST(SlowPc, BelowFiftySixPassesPerTickNeverCalibrates)
{
  // Just under 56 calls per tick: 54 or 55 passes, depending on the phase.
  DelayPc machine(980'813);
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const pc::Nanos taken = machine.time_of_delay(50);
    EXPECT_EQ(console::delay_calibration(), 0u);
    EXPECT_GE(taken, k_tick) << "calibrated again";
    EXPECT_LE(taken, 2 * k_tick + 2 * machine.cost) << "the 50 units took no passes";
  }
}

TEST(SlowPc, FiftySixPassesPerTickGiveOnePassPerUnit)
{
  // 57.5 calls per tick: 56 or 57 passes.
  DelayPc machine(955'226);
  machine.time_of_delay(1);
  EXPECT_EQ(console::delay_calibration(), 1u);
  EXPECT_EQ(machine.time_of_delay(50), (1 + 50) * machine.cost);
}

// A quotient above 65,535 is kept whole, and a unit is then that many passes:
// 10 ns per pass gives 5,492,548 or 5,492,549 passes per tick and the quotient
// 98,742 either way (its low 16 bits alone would make a unit of 33,206 passes).
TEST(FastPc, KeepsTheWholeQuotient)
{
  DelayPc machine(10);
  machine.time_of_delay(0);
  constexpr std::uint32_t quotient = 98'742;
  EXPECT_EQ(console::delay_calibration(), quotient);
  EXPECT_EQ(machine.time_of_delay(3), (1 + 3 * pc::Nanos{ quotient }) * machine.cost);
}

// The reference word is read anew on every pass: when it changes, the current
// unit ends at its next pass and every later unit at its first.
TEST(ReferenceWord, AChangeEndsTheWaitEarly)
{
  DelayPc machine(1'000);
  machine.time_of_delay(1);
  const pc::Nanos unit = console::delay_calibration() * machine.cost;

  const pc::Nanos change_after = 10 * unit + unit / 2;
  std::uint8_t* memory = machine.pc.machine.memory();
  machine.pc.machine.scheduler().schedule_in(change_after, [memory] { memory[pc::linear(k_reference_word)] ^= 0x01; });

  const pc::Nanos taken = machine.time_of_delay(100);
  EXPECT_GE(taken, change_after);
  EXPECT_LE(taken, change_after + (100 + 2) * machine.cost) << "one pass for each unit left";
}

TEST(ReferenceWord, AChangeBeforeTheCallDoesNotShortenIt)
{
  DelayPc machine(1'000);
  machine.time_of_delay(1);
  pc::pokew(k_reference_word, static_cast<std::uint16_t>(pc::peekw(k_reference_word) + 1));
  EXPECT_EQ(machine.time_of_delay(5), (1 + 5 * pc::Nanos{ console::delay_calibration() }) * machine.cost);
}

// A watched pause: the watch is asked after every sixteenth of a unit's
// passes until it says yes, and the pause lasts exactly as long as an
// unwatched one (the watch here makes no machine call).
struct Watch
{
  static inline int asks = 0;
  static inline int yes_at = 0; // 0: never
  static inline std::vector<pc::Nanos> asked_at;
  static inline TestMachine* pc = nullptr;

  static bool ask()
  {
    asked_at.push_back(pc->machine.now());
    return ++asks == yes_at;
  }
};

TEST(WatchedPause, AsksEverySixteenthOfAUnitUntilYesAndKeepsItsLength)
{
  struct Case
  {
    pc::Nanos cost;
    std::uint16_t units;
    int yes_at;
  };
  // 1 us per call: 987 passes per unit, 16 pieces of 61 and a last one of 11.
  // 10 ns per call: the fast PC's pieces of 6,171 passes. 955 us per call:
  // one pass per unit, so one piece.
  for (const Case c : { Case{ 1'000, 2, 9 }, Case{ 1'000, 2, 0 }, Case{ 1'000, 3, 17 }, Case{ 10, 2, 5 },
                        Case{ 955'226, 4, 3 }, Case{ 1'000, 0, 0 } }) {
    SCOPED_TRACE(testing::Message() << c.cost << " ns, " << c.units << " units, yes at " << c.yes_at);
    DelayPc machine(c.cost);
    machine.time_of_delay(1);
    const std::uint32_t passes = console::delay_calibration();
    const std::uint32_t piece = passes / 16 > 0 ? passes / 16 : 1;
    const int per_unit = static_cast<int>((passes + piece - 1) / piece);

    Watch::asks = 0;
    Watch::yes_at = c.yes_at;
    Watch::asked_at.clear();
    Watch::pc = &machine.pc;
    const pc::Nanos start = machine.pc.machine.now();
    const bool seen = console::delay_ms_watching(c.units, Watch::ask);
    const pc::Nanos taken = machine.pc.machine.now() - start;

    EXPECT_EQ(taken, (1 + c.units * pc::Nanos{ passes }) * machine.cost);
    const int asks_due = c.units * per_unit;
    EXPECT_EQ(seen, c.yes_at != 0 && c.yes_at <= asks_due);
    EXPECT_EQ(Watch::asks, seen ? c.yes_at : asks_due);
    // The first asks come a piece apart: nothing happens unseen for longer.
    for (std::size_t i = 1; i < Watch::asked_at.size() && i + 1 < static_cast<std::size_t>(per_unit); ++i) {
      EXPECT_EQ(Watch::asked_at[i] - Watch::asked_at[i - 1], pc::Nanos{ piece } * machine.cost) << "ask " << i;
    }
  }
}

// A host busy elsewhere: every few polls it keeps the PC off its core for a
// while, as a loaded machine or a stop signal would.
class HostAway final : public pc::Peer
{
public:
  void attach(pc::ComLine& /*line*/, pc::Scheduler& /*scheduler*/) override {}
  void on_transmit(pc::LineByte /*byte*/) override {}
  pc::Nanos poll_interval() const override { return pc::k_millisecond; }
  void poll() override
  {
    if (++m_polls % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + m_polls % 7));
    }
  }

private:
  unsigned m_polls = 0;
};

// The real clock's calibration and waits count the PC's own calls: the same
// unit as a virtual PC of the same speed, however the host interrupts it.
TEST(RealClock, CalibratesAndWaitsAsAPcOfItsSpeedWhateverTheHostDoes)
{
  DelayPc reference(pc::k_real_call_cost);
  reference.time_of_delay(1);
  const std::uint32_t passes = console::delay_calibration();

  pc::MachineSetup setup = TestMachine::default_setup();
  setup.clock = pc::ClockKind::real_clock;
  TestMachine pc(setup);
  pc.machine.wire(1, std::make_unique<HostAway>());
  console::delay_power_on();
  console::delay_ms(1);
  EXPECT_EQ(console::delay_calibration(), passes);
  const pc::Nanos start = pc.machine.now();
  console::delay_ms(50);
  EXPECT_EQ(pc.machine.now() - start, (1 + 50 * pc::Nanos{ passes }) * pc::k_real_call_cost);
}

} // namespace
