// A descriptor is closed exactly once, by whoever holds it last, and not at
// all once it has been released.
#include "host/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

bool
is_open(int fd)
{
  return ::fcntl(fd, F_GETFD) != -1;
}

int
open_null()
{
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverOpen)
{
  const int raw = open_null();
  int released = -1;
  {
    host::UniqueFd fd(raw);
    released = fd.release();
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(fd.get(), -1);
    EXPECT_EQ(fd.release(), -1) << "nothing left to hand over";
  }
  EXPECT_EQ(released, raw);
  EXPECT_TRUE(is_open(raw)) << "a released descriptor is the taker's to close";
  ::close(raw);
}

TEST(UniqueFd, MovingPassesOwnershipAndClosesWhatWasHeld)
{
  const int first = open_null();
  const int second = open_null();
  host::UniqueFd a(first);
  host::UniqueFd b(second);
  b = std::move(a);
  EXPECT_FALSE(is_open(second)) << "the descriptor b held is closed";
  EXPECT_EQ(b.get(), first);
  EXPECT_FALSE(a.valid()); // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  host::UniqueFd c(std::move(b));
  EXPECT_EQ(c.get(), first);
  c.reset();
  EXPECT_FALSE(is_open(first));
}

} // namespace
