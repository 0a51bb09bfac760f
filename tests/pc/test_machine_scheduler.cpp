// The machine's scheduler: the event queue on the PC's clock.
#include "pc/clock.h"
#include "pc/machine_scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(MachineScheduler, RunsDueEventsInOrderAndCancels)
{
  pc::Clock clock(false, 1);
  pc::MachineScheduler events(clock);
  std::string order;
  events.schedule_at(30, [&] { order += 'c'; });
  events.schedule_at(10, [&] { order += 'a'; });
  const pc::EventId gone = events.schedule_at(10, [&] { order += 'x'; });
  events.schedule_at(31, [&] { order += 'd'; });
  events.cancel(gone);
  EXPECT_EQ(events.next_due(), 10);
  events.run_due(30);
  EXPECT_EQ(order, "ac");
  EXPECT_EQ(events.next_due(), 31);
}

// A chain of events (a UART's bytes, each starting when the last ends), run
// at a machine call that comes late: on time, each link sees its own due
// time and the chain keeps its pace; otherwise each sees the call's time.
TEST(MachineScheduler, OnTimeEventsSeeTheirOwnDueTime)
{
  struct Case
  {
    bool on_time;
    std::vector<pc::Nanos> seen;
  };
  // Off time, the second link is due after this call.
  const Case cases[] = { { true, { 250, 510, 770 } }, { false, { 1'000 } } };
  for (const Case& c : cases) {
    pc::Clock clock(true, 1'000);
    clock.tick();
    pc::MachineScheduler events(clock);
    events.set_on_time_events(c.on_time);
    std::vector<pc::Nanos> seen;
    std::function<void()> link = [&] {
      seen.push_back(events.now());
      if (seen.size() < 3) {
        events.schedule_in(260, link);
      }
    };
    events.schedule_at(250, link);
    events.run_due(clock.now());
    EXPECT_EQ(seen, c.seen) << c.on_time;
    EXPECT_EQ(events.now(), 1'000) << "outside an event, the clock's time";
  }
}

TEST(MachineScheduler, LowersTheOwnersAttentionTime)
{
  pc::Clock clock(false, 1);
  pc::MachineScheduler events(clock);
  pc::Nanos attention = 100;
  events.set_attention(&attention);
  events.schedule_at(200, [] {});
  EXPECT_EQ(attention, 100);
  events.schedule_at(40, [] {});
  EXPECT_EQ(attention, 40);
}

TEST(Clock, VirtualMovesByTheCallCostAndJumpsForward)
{
  pc::Clock clock(false, 250);
  clock.tick();
  clock.tick();
  EXPECT_EQ(clock.now(), 500);
  clock.advance_to(100);
  EXPECT_EQ(clock.now(), 500) << "never backwards";
  clock.advance_to(1000);
  EXPECT_EQ(clock.now(), 1000);
}

// The real clock is the PC's own work too; the machine keeps it in step with the host.
TEST(Clock, RealCountsCallsAsWell)
{
  pc::Clock clock(true, 2'000);
  for (int i = 0; i < 1000; ++i) {
    clock.tick();
  }
  EXPECT_EQ(clock.now(), 2'000'000);
  EXPECT_TRUE(clock.is_real());
}

} // namespace
