// An owner's events: taken back when it goes, so none runs after it.
#include "pc/clock.h"
#include "pc/machine_scheduler.h"
#include "pc/owned_events.h"
#include "pc/uart8250.h"
#include "tests/support/scripted_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct OwnerBench : ::testing::Test
{
  void run_until(pc::Nanos when)
  {
    clock.advance_to(when);
    events.run_due(clock.now());
  }

  pc::Clock clock{ false, pc::k_microsecond };
  pc::MachineScheduler events{ clock };
};

// A stand-in for any device that schedules work on itself.
struct Owner
{
  Owner(pc::Scheduler& scheduler, std::string& log_to)
    : events(scheduler)
    , log(log_to)
  {
  }
  void later(pc::Nanos when, char what)
  {
    events.schedule_at(when, [this, what] { log += what; });
  }
  pc::OwnedEvents events;
  std::string& log;
};

TEST_F(OwnerBench, EventsOfAnOwnerThatWentNeverRun)
{
  std::string log;
  auto owner = std::make_unique<Owner>(events, log);
  Owner other(events, log);
  owner->later(10, 'a');
  owner->later(20, 'b');
  other.later(20, 'c');
  run_until(10);
  EXPECT_EQ(owner->events.pending(), 1u) << "the one that ran is forgotten";
  owner.reset();
  run_until(100);
  EXPECT_EQ(log, "ac") << "the other owner's event still runs";
  EXPECT_TRUE(events.empty());
}

TEST_F(OwnerBench, CancelOneOrAll)
{
  std::string log;
  Owner owner(events, log);
  const pc::EventId first = owner.events.schedule_at(10, [&] { log += 'a'; });
  owner.later(20, 'b');
  owner.later(30, 'c');
  owner.events.cancel(first);
  run_until(20);
  EXPECT_EQ(log, "b");
  owner.events.cancel(first);
  owner.events.cancel_all();
  EXPECT_EQ(owner.events.pending(), 0u);
  run_until(100);
  EXPECT_EQ(log, "b");
  owner.later(200, 'd');
  run_until(200);
  EXPECT_EQ(log, "bd") << "the owner schedules again after cancel_all";
}

TEST_F(OwnerBench, AttachingToAnotherSchedulerTakesBackWhatWaitsOnTheFirst)
{
  std::string log;
  Owner owner(events, log);
  owner.later(10, 'a');
  pc::MachineScheduler second{ clock };
  owner.events.attach(second);
  owner.later(10, 'b');
  run_until(10);
  second.run_due(clock.now());
  EXPECT_EQ(log, "b");
}

// A UART that goes with a byte in its shift register: the byte's end never
// comes, so neither the UART nor its peer is touched after it is gone.
TEST_F(OwnerBench, UartThatWentMidByteLeavesNothingBehind)
{
  pc::ScriptedPeer peer;
  auto uart = std::make_unique<pc::Uart8250>(events);
  uart->set_peer(&peer);
  peer.attach(*uart, events);
  uart->write(pc::Uart8250::THR, 'A');
  ASSERT_FALSE(events.empty());
  uart.reset();
  EXPECT_TRUE(events.empty());
  run_until(10 * pc::k_millisecond);
  EXPECT_TRUE(peer.received().empty());
}

} // namespace
