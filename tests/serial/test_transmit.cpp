// ser_putc against the PC model: polled sending, the wait for an empty
// transmit holding register and the CTS/DSR flow control.
#include "pc/line.h"
#include "serial/driver_segment.h"
#include "serial/line_setup.h"
#include "serial/transmit.h"
#include "tests/serial/driver_pc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using serial_test::DriverPc;
using serial_test::in;
using serial_test::k_com1;
using serial_test::out;
using serial_test::PortAccess;

// The line status and modem status registers sit at COM1's base + 5 and + 6. The traces below are
// written in terms of these two.
constexpr std::uint16_t k_lsr = k_com1 + 5;
constexpr std::uint16_t k_msr = k_com1 + 6;

// Before any `ser_setup`, ports 0 to 5 are all refused with -1 and no I/O port is touched.
// Afterwards a setup naming port 0 still returns 0, and port 1 then sends.
TEST(Putc, EveryPortIsAbsentUntilTheFirstSetup)
{
  DriverPc driver_pc;
  driver_pc.start_trace();
  for (std::uint16_t port = 0; port <= 5; ++port) {
    EXPECT_EQ(serial::ser_putc(port, 'x'), -1) << "port " << port;
  }
  EXPECT_TRUE(driver_pc.port_io().empty());

  ASSERT_EQ(serial::ser_setup(0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(serial::ser_putc(1, 'x'), 0) << "a setup of port 0 is enough";
}

TEST(Putc, PortsOutsideOneToFourAndAbsentPortsAreRefused)
{
  DriverPc driver_pc; // COM3 and COM4 absent
  ASSERT_EQ(serial::ser_setup(0, 0, 0, 0, 0, 0, 0), 0);
  driver_pc.start_trace();
  // 0x101 has a low byte of 1, a valid port, so refusing it shows the whole 16-bit number is
  // checked.
  for (const std::uint16_t port : std::vector<std::uint16_t>{ 0, 3, 4, 5, 0x101 }) {
    EXPECT_EQ(serial::ser_putc(port, 'x'), -1) << "port " << port;
  }
  EXPECT_TRUE(driver_pc.port_io().empty());
}

// Only the low byte of 0x141 reaches the data register as 0x41. The trace is one line-status read,
// the write, then one more line-status read.
TEST(Putc, WritesTheLowByteAndReadsLineStatusOnceMore)
{
  DriverPc driver_pc;
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  driver_pc.start_trace();

  EXPECT_EQ(serial::ser_putc(1, 0x141), 0);

  EXPECT_EQ(driver_pc.port_io(), (std::vector<PortAccess>{ in(k_lsr), out(k_com1, 0x41), in(k_lsr) }));
  driver_pc.run_for(pc::k_millisecond);
  ASSERT_EQ(peer.transmitted.size(), 1u);
  EXPECT_EQ(peer.transmitted[0].data, 0x41);
  EXPECT_EQ(peer.transmitted[0].format, pc::line_format(38'400));
}

// Four calls are made back to back with no time run between them. Getting all four bytes in order
// shows that each call waited until the holding register was empty before writing.
TEST(Putc, WaitsForAnEmptyHoldingRegisterBeforeEachByte)
{
  DriverPc driver_pc;
  serial_test::LinePeer& peer = driver_pc.wire(1);
  ASSERT_EQ(serial::ser_setup(1, 9600, 8, 'N', 1, 0, 0), 0);
  const std::vector<std::uint8_t> text{ 'l', 'o', 'a', 'd' };
  for (const std::uint8_t b : text) {
    ASSERT_EQ(serial::ser_putc(1, b), 0);
  }
  // Ten character times is more than enough for four bytes to leave the line.
  driver_pc.run_for(10 * pc::char_time(pc::line_format(9600)));

  std::vector<std::uint8_t> sent;
  for (const pc::LineByte& b : peer.transmitted) {
    sent.push_back(b.data);
  }
  EXPECT_EQ(sent, text) << "nothing overwritten in the holding register";
}

enum class Outcome
{
  sent_at_once,
  waits_then_sends,
  gives_up,
};

// From the table, flag bit 0x01 requires CTS, 0x02 requires DSR, and 0x04 makes a required line
// that is down give up instead of waiting. 0x04 on its own requires nothing.
struct FlowCase
{
  const char* name;
  std::uint8_t flags;
  bool cts;
  bool dsr;
  Outcome outcome;
};

using FlowControl = serial_test::DriverCases<FlowCase>;

// The lines start as the case says, and a scheduled event raises both 5 ms later. A send that
// waited returns at or after that time, and one that did not wait returns before it. Giving up
// returns 1 after a single line-status read and a single modem-status read.
TEST_P(FlowControl, WaitsOrGivesUpOnTheRequiredLines)
{
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  driver_pc.set_byte(serial::k_flow_control_flags, c.flags);
  peer.set_modem_status(c.cts, c.dsr);
  const pc::Nanos lines_up = driver_pc.machine().now() + 5 * pc::k_millisecond;
  driver_pc.machine().scheduler().schedule_at(lines_up, [&peer] { peer.set_modem_status(true, true); });
  driver_pc.start_trace();

  const std::int16_t result = serial::ser_putc(1, 'K');
  const pc::Nanos returned_at = driver_pc.machine().now();
  // Runs past the moment the lines go up so that any byte written has time to reach the peer.
  driver_pc.run_until(lines_up + pc::k_millisecond);

  const std::vector<PortAccess> io = driver_pc.port_io();
  switch (c.outcome) {
    case Outcome::sent_at_once:
      EXPECT_EQ(result, 0);
      EXPECT_LT(returned_at, lines_up);
      ASSERT_EQ(peer.transmitted.size(), 1u);
      break;
    case Outcome::waits_then_sends:
      EXPECT_EQ(result, 0);
      EXPECT_GE(returned_at, lines_up);
      ASSERT_EQ(peer.transmitted.size(), 1u);
      break;
    case Outcome::gives_up:
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(peer.transmitted.empty());
      EXPECT_EQ(io, (std::vector<PortAccess>{ in(k_lsr), in(k_msr) })) << "one pass, nothing written";
      break;
  }
  // With no flags set, the modem status register is never read at all.
  if (c.flags == 0) {
    EXPECT_EQ(io, (std::vector<PortAccess>{ in(k_lsr), out(k_com1, 'K'), in(k_lsr) })) << "modem status not read";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowControl,
                         testing::Values(FlowCase{ "none_lines_down", 0x00, false, false, Outcome::sent_at_once },
                                         FlowCase{ "give_up_bit_alone", 0x04, false, false, Outcome::sent_at_once },
                                         FlowCase{ "cts_up", 0x01, true, false, Outcome::sent_at_once },
                                         FlowCase{ "cts_down_waits", 0x01, false, true, Outcome::waits_then_sends },
                                         FlowCase{ "cts_down_gives_up", 0x05, false, true, Outcome::gives_up },
                                         FlowCase{ "cts_up_with_give_up", 0x05, true, false, Outcome::sent_at_once },
                                         FlowCase{ "dsr_up", 0x02, false, true, Outcome::sent_at_once },
                                         FlowCase{ "dsr_down_waits", 0x02, true, false, Outcome::waits_then_sends },
                                         FlowCase{ "dsr_down_gives_up", 0x06, true, false, Outcome::gives_up },
                                         FlowCase{ "both_up", 0x03, true, true, Outcome::sent_at_once },
                                         FlowCase{ "both_needed_dsr_down", 0x03, true, false,
                                                   Outcome::waits_then_sends },
                                         FlowCase{ "both_needed_cts_down", 0x07, false, true, Outcome::gives_up },
                                         FlowCase{ "both_needed_both_down", 0x07, false, false, Outcome::gives_up }),
                         serial_test::CaseName{});

// There is one flag byte per port, four in all, starting at `k_flow_control_flags`, and all are
// zero at power-on. COM1's byte set to 0x05 does not stop COM2, even with both of COM2's lines
// down.
TEST(FlowControlFlags, AreZeroAtPowerOnAndPerPort)
{
  DriverPc driver_pc;
  serial_test::LinePeer& com2 = driver_pc.wire_at_38400(2);
  for (std::uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(driver_pc.byte_at(serial::k_flow_control_flags + i), 0);
  }
  driver_pc.set_byte(serial::k_flow_control_flags, 0x05); // COM1's byte: no effect on COM2
  com2.set_modem_status(false, false);
  EXPECT_EQ(serial::ser_putc(2, 'z'), 0);
}

} // namespace
