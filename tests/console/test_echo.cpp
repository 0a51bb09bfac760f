// The echo of received bytes, as the console transcript shows it on the host
// (line ends as CR LF, code page 437 as UTF-8).
#include "console/echo.h"

#include "pc/console_stream.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using testing_support::TestMachine;

std::string
echo_of(std::uint8_t b)
{
  TestMachine machine;
  console::show_rx_byte(b);
  return machine.transcript();
}

struct EchoCase
{
  std::uint8_t byte;
  std::string shown;
};

class ShowRxByte : public testing::TestWithParam<EchoCase>
{};

TEST_P(ShowRxByte, ShowsTheByteOrItsCaretForm)
{
  EXPECT_EQ(echo_of(GetParam().byte), GetParam().shown);
}

// The caret form is one past the usual notation: 00h is ^A, not ^@.
INSTANTIATE_TEST_SUITE_P(ByteClasses, ShowRxByte,
                         testing::Values(EchoCase{ 0x00, "^A" }, EchoCase{ 0x01, "^B" }, EchoCase{ 0x07, "^H" },
                                         EchoCase{ 0x08, "^I" }, EchoCase{ 0x09, "^J" }, EchoCase{ 0x0B, "^L" },
                                         EchoCase{ 0x0C, "^M" }, EchoCase{ 0x0E, "^O" }, EchoCase{ 0x1A, "^[" },
                                         EchoCase{ 0x1B, "^\\" }, EchoCase{ 0x1F, "^`" },
                                         EchoCase{ 0x0D, "\r" },   // carriage return alone
                                         EchoCase{ 0x0A, "\r\n" }, // a line end, like every message's
                                         EchoCase{ 0x20, " " }, EchoCase{ 'l', "l" }, EchoCase{ '.', "." },
                                         EchoCase{ 0x7E, "~" }, EchoCase{ 0x7F, "\x7f" }));

TEST(ShowRxByte, PassesTheUpperHalfThroughUnchanged)
{
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(echo_of(byte), pc::cp437_to_utf8(byte));
  }
}

TEST(ShowRxByte, KeepsTheOrderOfBytesAndMessages)
{
  TestMachine machine;
  console::show_rx_byte('l');
  console::show_rx_byte(0x00);
  pc::con_printf("|");
  console::show_rx_byte('\n');
  EXPECT_EQ(machine.transcript(), "l^A|\r\n");
}

} // namespace
