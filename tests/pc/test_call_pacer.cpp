// The real clock's pacing: how far the PC's own time is ahead of the host's
// or behind it, and what is lost for good when the host kept it away too long.
#include "pc/call_pacer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

constexpr pc::Nanos k_behind = 200 * pc::k_millisecond;

TEST(CallPacer, LeadIsThePcsTimeLessTheHosts)
{
  pc::CallPacer pacer(k_behind);
  struct Case
  {
    pc::Nanos pc_now;
    pc::Nanos host_now;
    pc::Nanos lead;
  };
  const Case cases[] = {
    { 0, 0, 0 },
    { 7 * pc::k_millisecond, 1 * pc::k_millisecond, 6 * pc::k_millisecond },    // a burst of calls
    { 1 * pc::k_millisecond, 51 * pc::k_millisecond, -50 * pc::k_millisecond }, // descheduled: catches up
    { 52 * pc::k_millisecond, 52 * pc::k_millisecond + k_behind, -k_behind },   // right at the bound
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pacer.lead(c.pc_now, c.host_now), c.lead) << c.pc_now << " " << c.host_now;
  }
  EXPECT_EQ(pacer.dropped(), 0) << "nothing was beyond the bound";
  EXPECT_EQ(pacer.host_time_of(5), 5);
}

// A host that kept the PC away longer than the bound: the PC catches up the
// bound's worth and the rest is gone; from then on the host's time maps to
// the PC's with that much taken off.
TEST(CallPacer, FallingFurtherBehindThanTheBoundDropsTheRest)
{
  pc::CallPacer pacer(k_behind);
  const pc::Nanos stopped = 1 * pc::k_second;
  EXPECT_EQ(pacer.lead(10 * pc::k_millisecond, 10 * pc::k_millisecond + stopped), -k_behind);
  EXPECT_EQ(pacer.dropped(), stopped - k_behind);
  EXPECT_EQ(pacer.host_time_of(pc::k_second), pc::k_second + stopped - k_behind);
  EXPECT_EQ(pacer.pc_time_of(pacer.host_time_of(123)), 123);
  // Caught up later: in step again, nothing more dropped.
  const pc::Nanos pc_now = 10 * pc::k_millisecond + k_behind;
  EXPECT_EQ(pacer.lead(pc_now, pacer.host_time_of(pc_now)), 0);
  EXPECT_EQ(pacer.dropped(), stopped - k_behind);
}

TEST(CallPacer, BoundMustBePositive)
{
  EXPECT_THROW(pc::CallPacer(0), std::invalid_argument);
}

} // namespace
