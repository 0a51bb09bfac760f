// The COM port argument's number.
#include "app/decimal_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input string and the 16-bit value decimal_value must return for it.
struct DecimalCase
{
  const char* text;
  std::int16_t value;
};

void
PrintTo(const DecimalCase& c, std::ostream* os)
{
  *os << '"' << c.text << '"';
}

class DecimalValue : public testing::TestWithParam<DecimalCase>
{};

TEST_P(DecimalValue, ReadsLikeTheCLibraryAndWrapsTo16Bits)
{
  EXPECT_EQ(app::decimal_value(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Space and tab before the number are skipped, but a leading newline gives 0. One sign is allowed,
// and digits are read up to the first other character. No digits at all gives 0. Results keep only
// the low 16 bits: "32768" is 8000h and reads as -32768, "65537" is 10001h and reads as 1, and
// "-65535" negates to 1.
INSTANTIATE_TEST_SUITE_P(ComPortArgument, DecimalValue,
                         testing::Values(DecimalCase{ "2", 2 }, DecimalCase{ "13", 13 }, DecimalCase{ "3x", 3 },
                                         DecimalCase{ "-1", -1 }, DecimalCase{ "+4", 4 }, DecimalCase{ "COM3", 0 },
                                         DecimalCase{ "", 0 }, DecimalCase{ "-", 0 }, DecimalCase{ "+-2", 0 },
                                         DecimalCase{ " \t 7", 7 }, DecimalCase{ "\n7", 0 }, DecimalCase{ "1 2", 1 },
                                         DecimalCase{ "007", 7 }, DecimalCase{ "32767", 32767 },
                                         DecimalCase{ "32768", -32768 }, DecimalCase{ "65535", -1 },
                                         DecimalCase{ "65537", 1 }, DecimalCase{ "-65535", 1 },
                                         DecimalCase{ "99999999999999999999", static_cast<std::int16_t>(0xFFFF) }));

} // namespace
