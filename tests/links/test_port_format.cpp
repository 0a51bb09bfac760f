#include "links/port_format.h"

#include "host/termios_settings.h"

#include <gtest/gtest.h>

namespace {

using links::Parity;
using links::PortFormat;

struct FormatCase
{
  pc::LineFormat line;
  PortFormat port;
};

class PortFormatOf : public testing::TestWithParam<FormatCase>
{};

TEST_P(PortFormatOf, CarriesTheUartSetting)
{
  EXPECT_EQ(links::port_format_of(GetParam().line), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Settings, PortFormatOf,
                         testing::Values(
                           // The tool's own settings: the trial rates and 38400, all 8N1.
                           FormatCase{ { 12, 0x03 }, { 9'600, 8, Parity::none, 1 } },
                           FormatCase{ { 3, 0x03 }, { 38'400, 8, Parity::none, 1 } },
                           FormatCase{ { 1, 0x03 }, { 115'200, 8, Parity::none, 1 } },
                           FormatCase{ { 384, 0x03 }, { 300, 8, Parity::none, 1 } },
                           // Word length, stop bits and each kind of parity.
                           FormatCase{ { 12, 0x00 }, { 9'600, 5, Parity::none, 1 } },
                           FormatCase{ { 12, 0x04 }, { 9'600, 5, Parity::none, 2 } }, // 1.5 on the wire
                           FormatCase{ { 12, 0x0A }, { 9'600, 7, Parity::odd, 1 } },
                           FormatCase{ { 12, 0x1A }, { 9'600, 7, Parity::even, 1 } },
                           FormatCase{ { 12, 0x2B }, { 9'600, 8, Parity::mark, 1 } },
                           FormatCase{ { 12, 0x3F }, { 9'600, 8, Parity::space, 2 } },
                           // Even and stick select mean nothing while parity is off.
                           FormatCase{ { 12, 0x37 }, { 9'600, 8, Parity::none, 2 } },
                           // Rates without a standard constant; a divisor not dividing 115200 gives
                           // the nearest whole rate (115200 / 7 = 16457.14, / 65536 = 1.76).
                           FormatCase{ { 5, 0x03 }, { 23'040, 8, Parity::none, 1 } },
                           FormatCase{ { 7, 0x03 }, { 16'457, 8, Parity::none, 1 } },
                           FormatCase{ { 0, 0x03 }, { 2, 8, Parity::none, 1 } }));

// What the tool sets reaches the host port's termios (links) and is read
// back from there (kt9sim's pseudo-terminal) as the very frame it set.
TEST(PortFormatOf, EveryUartFrameSurvivesAHostPort)
{
  for (unsigned frame = 0; frame < 0x40; ++frame) {
    const pc::LineFormat line{ 12, static_cast<std::uint8_t>(frame) };
    termios t{};
    host::set_frame(t, links::port_format_of(line));
    PortFormat back;
    host::read_frame(t, back);
    // Without parity the even and stick bits say nothing, and are not kept.
    const unsigned unused =
      (frame & pc::k_lcr_parity_enable) != 0 ? 0u : pc::k_lcr_even_parity | pc::k_lcr_stick_parity;
    const auto expected = static_cast<std::uint8_t>(frame & ~unused);
    EXPECT_EQ(pc::frame_of(back), expected) << "frame " << frame;
  }
}

} // namespace
