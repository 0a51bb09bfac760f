// floor() of the DOS program's C library against the host's.
#include "dos/round_down.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

bool
same_double(double a, double b)
{
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RoundDown, ChosenValues)
{
  const double values[] = { 0.0,
                            -0.0,
                            0.5,
                            -0.5,
                            1.0,
                            -1.0,
                            1.5,
                            -1.5,
                            2.0 - 1e-16,
                            4503599627370495.5,
                            1e300,
                            1e-300,
                            -1e-300,
                            12.5,
                            102450.0,
                            33.333,
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN() };
  for (const double v : values) {
    EXPECT_TRUE(same_double(dos::round_down(v), std::floor(v))) << v;
  }
}

TEST(RoundDown, ManyDoubles)
{
  std::mt19937_64 random(18);
  for (int i = 0; i < 100000; ++i) {
    double v = 0.0;
    const std::uint64_t bits = random();
    std::memcpy(&v, &bits, sizeof v);
    if (i % 2 == 0 && std::isfinite(v) && v != 0.0) {
      v = std::ldexp(v, -static_cast<int>(std::ilogb(v)) + static_cast<int>(i % 60)); // near the whole numbers
    }
    ASSERT_TRUE(same_double(dos::round_down(v), std::floor(v))) << std::hexfloat << v;
  }
}

} // namespace
