// ser_setup against the PC model: the tables it refreshes, what it writes to
// the UART and in which order, and that an open receive channel survives it.
#include "pc/line.h"
#include "pc/uart8250.h"
#include "serial/driver_segment.h"
#include "serial/line_setup.h"
#include "serial/receive_channel.h"
#include "serial/serial_channel.h"
#include "tests/serial/driver_pc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using serial_test::DriverPc;
using serial_test::in;
using serial_test::k_com1;
using serial_test::k_ring;
using serial_test::out;
using serial_test::port_in;
using serial_test::port_out;
using serial_test::PortAccess;

// MCR starts at 0x0B and IER at 0x01. LCR 0x80 sets DLAB so that offsets 0 and 1 reach the divisor
// latch, and 0x000C is 9600 baud (115200 / 12). LCR 0x03 then clears DLAB and sets 8N1. Last, MCR
// is read and written back, here unchanged because DTR and RTS arguments of 0 leave those bits.
TEST(LineSetup, ProgramsDivisorFrameAndModemControlInOrder)
{
  DriverPc driver_pc;
  port_out(k_com1 + 4, 0x0B);
  port_out(k_com1 + 1, 0x01);
  driver_pc.start_trace();

  EXPECT_EQ(serial::ser_setup(1, 9600, 8, 'N', 1, 0, 0), 0);

  EXPECT_EQ(driver_pc.port_io(),
            (std::vector<PortAccess>{ out(k_com1 + 3, 0x80), out(k_com1, 0x0C), out(k_com1 + 1, 0x00),
                                      out(k_com1 + 3, 0x03), in(k_com1 + 4), out(k_com1 + 4, 0x0B) }));
  // Interrupts are enabled again when ser_setup returns.
  EXPECT_TRUE(driver_pc.machine().interrupt_flag());
  EXPECT_EQ(port_in(k_com1 + 1), 0x01) << "IER untouched";
}

struct DivisorCase
{
  std::uint16_t rate;
  std::uint16_t divisor;
};

using Divisor = serial_test::DriverCases<DivisorCase>;

TEST_P(Divisor, ReachesTheLatchLowByteFirst)
{
  // The trace starts here, so io[0] is the LCR write that opens the latch and entries 1 and 2 are
  // the divisor's low and high bytes.
  driver_pc.start_trace();

  ASSERT_EQ(serial::ser_setup(1, c.rate, 8, 'N', 1, 0, 0), 0);

  const std::vector<PortAccess> io = driver_pc.port_io();
  ASSERT_GE(io.size(), 3u);
  EXPECT_EQ(io[1], out(k_com1, c.divisor & 0xFF));
  EXPECT_EQ(io[2], out(k_com1 + 1, c.divisor >> 8));
  EXPECT_EQ(driver_pc.machine().uart(1)->registers().divisor, c.divisor);
}

// The divisor is 115200 / rate, truncated: 110 gives 1047 (1047.27) and 65535 gives 1. Rate 115
// gives divisor 1, the same as 115200. Rate 1 gives 0xC200, the low 16 bits of 115200.
INSTANTIATE_TEST_SUITE_P(Rates, Divisor,
                         testing::Values(DivisorCase{ 115, 1 }, DivisorCase{ 110, 1047 }, DivisorCase{ 1, 0xC200 },
                                         DivisorCase{ 1200, 96 }, DivisorCase{ 2400, 48 }, DivisorCase{ 4800, 24 },
                                         DivisorCase{ 9600, 12 }, DivisorCase{ 19200, 6 }, DivisorCase{ 38400, 3 },
                                         DivisorCase{ 57600, 2 }, DivisorCase{ 65535, 1 }));

struct FrameCase
{
  std::uint16_t data_bits;
  std::uint16_t parity;
  std::uint16_t stop_bits;
  std::uint8_t line_control;
};

using Frame = serial_test::DriverCases<FrameCase>;

TEST_P(Frame, ComposesTheLineControlValue)
{
  driver_pc.start_trace();

  ASSERT_EQ(serial::ser_setup(1, 9600, c.data_bits, c.parity, c.stop_bits, 0, 0), 0);

  const std::vector<PortAccess> io = driver_pc.port_io();
  ASSERT_GE(io.size(), 4u);
  // io[3] is the LCR write that closes the latch and sets the frame.
  EXPECT_EQ(io[3], out(k_com1 + 3, c.line_control));
}

// In the 8250 LCR, bits 0-1 are data bits minus 5, bit 2 is two stop bits, bit 3 enables parity
// and bit 4 selects even, so 7E1 is 0x02|0x08|0x10 = 0x1A. Data bits outside 5 to 8 give 0x02.
// Only uppercase 'N' and 'O' are recognised, and any other value gives even parity. 0x14E counts
// as 'N', so only its low byte matters. Only a stop-bit value of exactly 2 sets bit 2: 0x102, 3
// and 0 give one stop bit.
INSTANTIATE_TEST_SUITE_P(Formats, Frame,
                         testing::Values(FrameCase{ 8, 'N', 1, 0x03 }, FrameCase{ 7, 'E', 1, 0x1A },
                                         FrameCase{ 7, 'O', 2, 0x0E }, FrameCase{ 5, 'N', 2, 0x04 },
                                         FrameCase{ 6, 'O', 1, 0x09 }, FrameCase{ 9, 'N', 1, 0x02 },
                                         FrameCase{ 0, 'N', 1, 0x02 }, FrameCase{ 8, 'n', 1, 0x1B },
                                         FrameCase{ 8, 'o', 1, 0x1B }, FrameCase{ 8, 0x14E, 1, 0x03 },
                                         FrameCase{ 8, 'N', 3, 0x03 }, FrameCase{ 8, 'N', 0, 0x03 },
                                         FrameCase{ 8, 'N', 0x102, 0x03 }));

struct ModemCase
{
  std::uint8_t mcr_before;
  std::int16_t dtr;
  std::int16_t rts;
  std::uint8_t mcr_after;
};

using ModemLines = serial_test::DriverCases<ModemCase>;

// A dtr or rts of 0 leaves its bit as it is, a positive value sets it and a negative one clears
// it. Bits 0x04 and 0x08 pass through. The peer sees the result through on_modem_control.
TEST_P(ModemLines, SetClearOrLeaveDtrAndRtsAndKeepEveryOtherBit)
{
  serial_test::LinePeer& peer = driver_pc.wire(1);
  port_out(k_com1 + 4, c.mcr_before);

  ASSERT_EQ(serial::ser_setup(1, 9600, 8, 'N', 1, c.dtr, c.rts), 0);

  EXPECT_EQ(port_in(k_com1 + 4), c.mcr_after);
  EXPECT_EQ(peer.dtr, (c.mcr_after & 0x01) != 0);
  EXPECT_EQ(peer.rts, (c.mcr_after & 0x02) != 0);
}

// Example: 0x0B with dtr 1 and rts -1 keeps DTR and 0x08 but drops RTS, giving 0x09. A dtr of -5
// or an rts of 7 counts only by its sign.
INSTANTIATE_TEST_SUITE_P(Cases, ModemLines,
                         testing::Values(ModemCase{ 0x08, 0, 0, 0x08 }, ModemCase{ 0x0B, 0, 0, 0x0B },
                                         ModemCase{ 0x08, 1, 1, 0x0B }, ModemCase{ 0x0B, -1, -1, 0x08 },
                                         ModemCase{ 0x0B, 1, -1, 0x09 }, ModemCase{ 0x00, -5, 7, 0x02 },
                                         ModemCase{ 0x0C, 1, 0, 0x0D }, ModemCase{ 0x0F, 0, -1, 0x0D }));

// Fills the BIOS COM base words, one word per port starting with COM1.
void
set_bios_com_words(DriverPc& driver_pc, std::vector<std::uint16_t> words)
{
  for (std::uint16_t i = 0; i < words.size(); ++i) {
    driver_pc.set_word(serial::k_bios_com_table + static_cast<std::uint16_t>(2 * i), words[i]);
  }
}

std::vector<std::uint16_t>
table(DriverPc& driver_pc, pc::FarPtr at)
{
  std::vector<std::uint16_t> words;
  for (std::uint16_t i = 0; i < 4; ++i) {
    words.push_back(driver_pc.word_at(at + static_cast<std::uint16_t>(2 * i)));
  }
  return words;
}

struct NotProgrammedCase
{
  const char* name;
  std::uint16_t port;
  std::uint16_t rate;
  std::int16_t result;
};

using NotProgrammed = serial_test::DriverCases<NotProgrammedCase>;

TEST_P(NotProgrammed, RefreshesTheTablesAndTouchesNoUart)
{
  // The PC has COM1 and COM2.
  set_bios_com_words(driver_pc, { 0x3F8, 0x2F8, 0, 0 });
  driver_pc.start_trace();

  // Port 0 only refreshes the tables and returns 0. An absent port (base 0), a port above 4 or a
  // rate of 0 returns -1. In no case is a UART port touched.
  EXPECT_EQ(serial::ser_setup(c.port, c.rate, 8, 'N', 1, 1, 1), c.result);

  EXPECT_TRUE(driver_pc.port_io().empty());
  EXPECT_TRUE(driver_pc.machine().interrupt_flag());
  EXPECT_EQ(table(driver_pc, serial::k_com_base_table), (std::vector<std::uint16_t>{ 0x3F8, 0x2F8, 0, 0 }));
  // Each line status port is base + 5, so an absent port's entry is 0 + 5 = 5.
  EXPECT_EQ(table(driver_pc, serial::k_line_status_ports), (std::vector<std::uint16_t>{ 0x3FD, 0x2FD, 5, 5 }));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotProgrammed,
                         testing::Values(NotProgrammedCase{ "port_0_tables_only", 0, 9600, 0 },
                                         NotProgrammedCase{ "absent_port", 3, 9600, -1 },
                                         NotProgrammedCase{ "port_above_4", 5, 9600, -1 },
                                         NotProgrammedCase{ "port_far_above_4", 0x101, 9600, -1 },
                                         NotProgrammedCase{ "rate_0", 1, 0, -1 }),
                         serial_test::CaseName{});

TEST(LineSetup, RateZeroLeavesTheLineAsItWas)
{
  DriverPc driver_pc;
  ASSERT_EQ(serial::ser_setup(1, 2400, 7, 'E', 1, 1, 1), 0);
  const pc::Uart8250::Registers before = driver_pc.machine().uart(1)->registers();

  // Rate 0 is refused before any register is written, whatever the other arguments ask for.
  EXPECT_EQ(serial::ser_setup(1, 0, 8, 'N', 2, -1, -1), -1);

  const pc::Uart8250::Registers& after = driver_pc.machine().uart(1)->registers();
  EXPECT_EQ(after.divisor, before.divisor);
  EXPECT_EQ(after.lcr, before.lcr);
  EXPECT_EQ(after.mcr, before.mcr);
}

TEST(LineSetup, TablesFollowTheBiosOnEveryCall)
{
  DriverPc driver_pc;
  set_bios_com_words(driver_pc, { 0x3F8, 0, 0, 0 });
  // Port 0 with all-zero arguments only copies the BIOS table into the driver's.
  ASSERT_EQ(serial::ser_setup(0, 0, 0, 0, 0, 0, 0), 0);
  set_bios_com_words(driver_pc, { 0, 0x2F8, 0, 0x2E8 });
  // COM1's BIOS word is now 0, so COM1 counts as absent although the earlier call saw it. The
  // tables are rebuilt from the BIOS on this call as well.
  EXPECT_EQ(serial::ser_setup(1, 9600, 8, 'N', 1, 0, 0), -1);
  EXPECT_EQ(table(driver_pc, serial::k_com_base_table), (std::vector<std::uint16_t>{ 0, 0x2F8, 0, 0x2E8 }));
  EXPECT_EQ(table(driver_pc, serial::k_line_status_ports), (std::vector<std::uint16_t>{ 5, 0x2FD, 5, 0x2ED }));
}

// The application's rate search: the channel stays open while the rate
// changes under it. A line at another rate than the sender's still
// delivers, but corrupted bytes.
TEST(LineSetup, OpenChannelKeepsReceivingAcrossRateChanges)
{
  DriverPc driver_pc;
  serial_test::LinePeer& peer = driver_pc.wire(1);
  ASSERT_EQ(serial::ser_setup(1, 9600, 8, 'N', 1, 0, 0), 0);
  ASSERT_EQ(serial::ser_open(1, k_ring, 100, 0, 0, 0, 0), 0);

  const pc::LineFormat at_9600 = pc::line_format(9600);
  const pc::LineFormat at_38400 = pc::line_format(38'400);
  // Each wait runs until 1 ms after the byte has arrived, so the handler has already stored it.
  driver_pc.run_until(peer.send({ 'A' }, at_9600) + pc::k_millisecond);
  ASSERT_EQ(serial::ser_setup(1, 38'400, 8, 'N', 1, 0, 0), 0);
  // The line now runs at 38400 while the peer still sends at 9600. The byte arrives corrupted
  // rather than lost.
  driver_pc.run_until(peer.send({ 'B' }, at_9600) + pc::k_millisecond);
  driver_pc.run_until(peer.send({ 'C' }, at_38400) + pc::k_millisecond);
  ASSERT_EQ(serial::ser_setup(1, 9600, 8, 'N', 1, 1, 1), 0);
  driver_pc.run_until(peer.send({ 'D' }, at_9600) + pc::k_millisecond);

  std::vector<std::uint8_t> got(8);
  // All four bytes come back in arrival order. None of the three ser_setup calls lost a byte the
  // channel had received.
  ASSERT_EQ(serial::ser_read(got.data(), 8), 4);
  const std::uint8_t corrupted = pc::receive_as(pc::LineByte{ 'B', at_9600 }, at_38400).data;
  EXPECT_NE(corrupted, 'B');
  EXPECT_EQ(got, (std::vector<std::uint8_t>{ 'A', corrupted, 'C', 'D', 0, 0, 0, 0 }));
  EXPECT_EQ(port_in(k_com1 + 1), 0x01) << "IER as ser_open left it";
  EXPECT_EQ(port_in(k_com1 + 4) & 0x08, 0x08) << "OUT2 survives";
  serial::ser_close();
}

} // namespace
