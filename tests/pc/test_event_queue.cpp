// The clock-free event queue every scheduler keeps: order, and cancelling.
#include "pc/event_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Events run by time first, then by the order they were added, so the two at 10 run a then b.
TEST(EventQueue, RunsInTimeOrderAndSameTimeInSchedulingOrder)
{
  pc::EventQueue events;
  std::string order;
  events.add(30, [&] { order += 'c'; });
  events.add(10, [&] { order += 'a'; });
  events.add(10, [&] { order += 'b'; });
  events.add(31, [&] { order += 'd'; });
  EXPECT_EQ(events.next_due(), 10);
  // run_due runs every event due up to and including the given time and returns how many ran:
  // three.
  EXPECT_EQ(events.run_due(30), 3u);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(events.next_due(), 31);
}

// An event added during a run with a time already due runs in the same run_due call. The one at 9
// waits.
TEST(EventQueue, EventScheduledByAnEventRunsInTheSameCallWhenDue)
{
  pc::EventQueue events;
  std::string order;
  events.add(5, [&] {
    order += 'a';
    events.add(5, [&] { order += 'b'; });
    events.add(9, [&] { order += 'c'; });
  });
  events.run_due(5);
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(events.next_due(), 9);
}

// take_due removes the earliest event due by the given time and returns it with its time instead
// of running it.
TEST(EventQueue, TakeDueHandsOverTheEarliestWithItsTime)
{
  pc::EventQueue events;
  events.add(20, [] {});
  EXPECT_FALSE(events.take_due(19).has_value()) << "not due yet";
  const auto due = events.take_due(25);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->when, 20);
  EXPECT_TRUE(events.empty());
  // An empty queue reports k_never as its next time.
  EXPECT_EQ(events.next_due(), pc::k_never);
}

// Cancelling takes out exactly the one event, before it ran or while others
// run; an id that has run, or was cancelled already, cancels nothing (not
// another event at the same time).
TEST(EventQueue, CancelTakesOutOnlyThatEvent)
{
  pc::EventQueue events;
  std::string order;
  const pc::EventId a = events.add(10, [&] { order += 'a'; });
  const pc::EventId b = events.add(10, [&] { order += 'b'; });
  const pc::EventId c = events.add(20, [&] { order += 'c'; });
  pc::EventId d{};
  events.add(15, [&] {
    order += 'x';
    // The event at 15 cancels c, due at 20, before c is reached.
    EXPECT_TRUE(events.cancel(c)) << "an event may cancel another";
  });
  d = events.add(30, [&] { order += 'd'; });
  EXPECT_TRUE(events.cancel(b));
  EXPECT_FALSE(events.cancel(b)) << "twice";
  // b is gone, so 4 of the 5 events remain: a, c, the one at 15, and d.
  EXPECT_EQ(events.size(), 4u);
  events.run_due(10);
  EXPECT_FALSE(events.cancel(a)) << "it has run";
  events.run_due(100);
  EXPECT_EQ(order, "axd");
  // d has already run, so cancelling it fails.
  EXPECT_FALSE(events.cancel(d));
  // A default-constructed EventId names no event.
  EXPECT_FALSE(events.cancel(pc::EventId{})) << "an id of no event";
  EXPECT_TRUE(events.empty());
}

TEST(EventQueue, EventMayCancelItselfWhileRunningWithoutEffect)
{
  pc::EventQueue events;
  pc::EventId self{};
  int runs = 0;
  self = events.add(5, [&] {
    ++runs;
    // run_due takes the event out before calling it, so cancelling itself returns false and
    // changes nothing.
    EXPECT_FALSE(events.cancel(self)) << "already taken out";
  });
  events.run_due(5);
  EXPECT_EQ(runs, 1);
}

} // namespace
