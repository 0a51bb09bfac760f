/*
 * Checks how the host termios helpers set and read serial settings. set_frame must write only the
 * width, parity and stop bits, make input follow the output rate and leave the rest of c_cflag
 * alone. read_frame must recover the same format without touching the rate. make_raw must strip
 * line editing, echo, signals and flow control while keeping the frame. standard_speed and
 * standard_rate map exact rates to speed constants and back.
 */
#include "host/termios_settings.h"

#include <gtest/gtest.h>

namespace {

using host::Parity;
using host::PortFormat;

// The frame is compared only under this mask, so the rate and receiver bits are checked on their
// own.
constexpr tcflag_t k_frame_bits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

struct FrameCase
{
  const char* what;
  PortFormat format;
  tcflag_t cflag;
};

class TermiosFrame : public testing::TestWithParam<FrameCase>
{};

TEST_P(TermiosFrame, SetsExactlyTheFrameBitsAndReadsThemBack)
{
  // Start from every frame bit set, and the input rate apart from the output.
  termios t{};
  // With every frame bit set at the start, set_frame must clear the bits a format does not use.
  // For f8N1, only CS8 may remain.
  t.c_cflag = k_frame_bits | CIBAUD | B1200 | CREAD;
  host::set_frame(t, GetParam().format);
  EXPECT_EQ(t.c_cflag & k_frame_bits, GetParam().cflag);
  EXPECT_EQ(t.c_cflag & CIBAUD, 0u); // input follows output
  EXPECT_EQ(t.c_cflag & (CBAUD | CREAD), tcflag_t{ B1200 | CREAD });

  // The rate starts as 1234 and the other fields as nothing, so read_frame has to fill width,
  // parity and stop bits and keep the rate.
  PortFormat back{ 1'234, 0, Parity::none, 0 };
  host::read_frame(t, back);
  PortFormat expected = GetParam().format;
  expected.rate = 1'234;
  EXPECT_EQ(back, expected);
}

INSTANTIATE_TEST_SUITE_P(
  Frames, TermiosFrame,
  testing::Values(FrameCase{ "f8N1", { 9'600, 8, Parity::none, 1 }, CS8 },
                  FrameCase{ "f7E2", { 9'600, 7, Parity::even, 2 }, CS7 | PARENB | CSTOPB },
                  FrameCase{ "f5O1", { 9'600, 5, Parity::odd, 1 }, CS5 | PARENB | PARODD },
                  FrameCase{ "f6M1", { 9'600, 6, Parity::mark, 1 }, CS6 | PARENB | CMSPAR | PARODD },
                  FrameCase{ "f8S2", { 9'600, 8, Parity::space, 2 }, CS8 | PARENB | CMSPAR | CSTOPB }),
  [](const testing::TestParamInfo<FrameCase>& case_info) { return case_info.param.what; });

TEST(TermiosRaw, TurnsACookedTerminalIntoABytePipe)
{
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR | BRKINT | PARMRK | INPCK | IGNPAR;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  t.c_cflag = CS7 | PARENB | CRTSCTS | HUPCL | B1200;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  host::make_raw(t);
  EXPECT_EQ(t.c_iflag, tcflag_t{ IGNPAR }); // irrelevant without parity checking
  EXPECT_EQ(t.c_oflag, tcflag_t{ ONLCR });  // inert without OPOST
  EXPECT_EQ(t.c_lflag, 0u);
  // The frame and rate are set_frame's business; hang-up on close stays as it was.
  EXPECT_EQ(t.c_cflag, tcflag_t{ CS7 | PARENB | HUPCL | B1200 | CREAD | CLOCAL });
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(TermiosSpeed, OnlyStandardRatesHaveAConstant)
{
  EXPECT_EQ(host::standard_speed(38'400), std::optional<speed_t>{ B38400 });
  EXPECT_EQ(host::standard_speed(115'200), std::optional<speed_t>{ B115200 });
  EXPECT_EQ(host::standard_speed(50), std::optional<speed_t>{ B50 });
  // 38401 is just past a real rate, so only exact matches have a constant.
  for (const std::uint32_t rate : { 0u, 1u, 16'457u, 23'040u, 31'250u, 38'401u, 250'000u }) {
    EXPECT_FALSE(host::standard_speed(rate)) << rate;
  }
}

TEST(TermiosSpeed, EveryConstantReadsBackAsItsRate)
{
  for (const std::uint32_t rate : { 50u, 134u, 9'600u, 38'400u, 115'200u, 921'600u, 4'000'000u }) {
    const std::optional<speed_t> constant = host::standard_speed(rate);
    ASSERT_TRUE(constant) << rate;
    EXPECT_EQ(host::standard_rate(*constant), rate);
  }
  EXPECT_FALSE(host::standard_rate(B0)) << "hang-up is no rate";
  EXPECT_FALSE(host::standard_rate(speed_t{ 9'600 })) << "a number is not a constant";
}

} // namespace
