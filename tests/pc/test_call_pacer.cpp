// The real clock's share of time per machine call: what is owed, what is
// dropped when the host falls behind, and what a byte or key forgives.
#include "pc/call_pacer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

constexpr pc::Nanos k_call = 2 * pc::k_microsecond;
constexpr pc::Nanos k_behind = 2 * pc::k_millisecond;

TEST(CallPacer, CallsFasterThanTheirShareOweTheDifference)
{
  pc::CallPacer pacer(k_call, k_behind);
  const pc::Nanos start = 0;
  pc::Nanos owed = 0;
  for (int i = 0; i < 100; ++i) {
    owed = pacer.owe(start); // all at once: the host is much faster
  }
  EXPECT_EQ(owed, 100 * k_call);
  // Half of it paid by a wait: half is left, plus the next call's share.
  EXPECT_EQ(pacer.owe(start + 50 * k_call), 51 * k_call);
}

TEST(CallPacer, CallsSlowerThanTheirShareOweNothing)
{
  pc::CallPacer pacer(k_call, k_behind);
  EXPECT_EQ(pacer.owe(0), k_call) << "a call at once owes its own share";
  for (pc::Nanos now = 3 * k_call; now < pc::k_millisecond; now += 3 * k_call) {
    EXPECT_EQ(pacer.owe(now), 0) << now;
  }
}

// A host that was away catches up only for the most recent stretch: later
// calls run unpaced for at most that long, then owe again.
TEST(CallPacer, FallingFarBehindDropsAllButTheLatestStretch)
{
  pc::CallPacer pacer(k_call, k_behind);
  pacer.owe(0);
  const pc::Nanos back = 100 * pc::k_millisecond;
  const pc::Nanos free_calls = k_behind / k_call;
  pc::Nanos owed = 0;
  for (pc::Nanos i = 0; i < free_calls; ++i) {
    owed = pacer.owe(back);
  }
  EXPECT_EQ(owed, 0);
  EXPECT_EQ(pacer.owe(back), k_call);
}

TEST(CallPacer, ForgivingDropsWhatIsOwedButNotWhatIsBehind)
{
  pc::CallPacer pacer(k_call, k_behind);
  for (int i = 0; i < 100; ++i) {
    pacer.owe(0);
  }
  pacer.forgive(50 * pc::k_microsecond);
  EXPECT_EQ(pacer.share_ends(), 50 * pc::k_microsecond);
  EXPECT_EQ(pacer.owe(50 * pc::k_microsecond), k_call);

  pc::CallPacer behind(k_call, k_behind);
  behind.owe(0);
  behind.forgive(pc::k_millisecond); // nothing owed: the share stays where it was
  EXPECT_EQ(behind.share_ends(), k_call);
}

TEST(CallPacer, TimesMustBePositive)
{
  EXPECT_THROW(pc::CallPacer(0, k_behind), std::invalid_argument);
  EXPECT_THROW(pc::CallPacer(k_call, 0), std::invalid_argument);
}

} // namespace
