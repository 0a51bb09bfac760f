// Receive channels against the PC model: what ser_open, the interrupt handler
// and ser_close do at the ports, and what ends up in the record and the ring.
#include "pc/line.h"
#include "platform/runtime.h"
#include "serial/line_setup.h"
#include "serial/receive_channel.h"
#include "serial/serial_channel.h"
#include "tests/serial/driver_pc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using serial_test::DriverPc;
using serial_test::in;
using serial_test::k_38400;
using serial_test::k_ring;
using serial_test::out;
using serial_test::port_in;
using serial_test::port_out;
using serial_test::PortAccess;
namespace field = serial::channel_field;

// Command ports of the first and second interrupt controllers. Port + 1 is each controller's mask
// register.
constexpr std::uint16_t k_pic1 = 0x20;
constexpr std::uint16_t k_pic2 = 0xA0;

// COM1 to COM4 at their default ports. The default setup has only COM1 and COM2.
pc::MachineSetup
four_ports()
{
  pc::MachineSetup setup = testing_support::TestMachine::default_setup();
  for (int com = 1; com <= 4; ++com) {
    setup.com[static_cast<std::size_t>(com - 1)] = pc::default_com_port(com);
  }
  return setup;
}

struct DefaultCase
{
  const char* name;
  std::uint16_t port;
  std::uint16_t base;
  // The mask register AND value that enables the port's line, for example 0xEF, which clears bit 4
  // for COM1.
  std::uint8_t and_value;
  std::uint8_t vector;
};

pc::MachineSetup
four_ports_for(const DefaultCase&)
{
  return four_ports();
}

using OpenDefault = serial_test::DriverCases<DefaultCase, four_ports_for>;

// Starting state: every line masked, IER 0 and MCR 0x03. This lets each value ser_open saves be
// checked.
TEST_P(OpenDefault, HooksTheVectorThenProgramsControllerAndUartInOrder)
{
  const pc::FarPtr old_vector = pc::far(0xF000, 0x1234);
  driver_pc.set_vector(c.vector, old_vector);
  port_out(k_pic1 + 1, 0xFF);
  port_out(c.base + 1, 0x00);
  port_out(c.base + 4, 0x03);
  driver_pc.start_trace();

  ASSERT_EQ(serial::ser_open(c.port, k_ring, 1000, 0, 0, 0, 0), 0);

  // Unmask the line, read the data register twice, enable only the received-data interrupt (IER
  // 0x01) and add 0x08 to MCR (0x03 to 0x0B). Then read the data register twice more and send the
  // controller a non-specific end of interrupt (0x20).
  const std::vector<PortAccess> expected{
    in(k_pic1 + 1),    out(k_pic1 + 1, c.and_value),
    in(c.base),        in(c.base), // stale bytes
    in(c.base + 1),    out(c.base + 1, 0x01),
    in(c.base + 4),    out(c.base + 4, 0x0B),
    in(c.base),        in(c.base),
    out(k_pic1, 0x20),
  };
  EXPECT_EQ(driver_pc.port_io(), expected);
  EXPECT_EQ(driver_pc.vector(c.vector), pc::far_entry(&serial::ser_rx_isr));
  EXPECT_TRUE(driver_pc.machine().interrupt_flag());

  EXPECT_EQ(driver_pc.field16(field::base_port), c.base);
  EXPECT_EQ(driver_pc.field16(field::capacity), 1000);
  EXPECT_EQ(driver_pc.field16(field::buffer_segment), k_ring.segment);
  EXPECT_EQ(driver_pc.field16(field::buffer_start), k_ring.offset);
  // An empty ring has its read and write offsets both at the start.
  EXPECT_EQ(driver_pc.field16(field::read_offset), k_ring.offset);
  EXPECT_EQ(driver_pc.field16(field::write_offset), k_ring.offset);
  EXPECT_EQ(driver_pc.field16(field::buffer_end), k_ring.offset + 1000);
  // The saved bit is the complement of the AND value, the line's own bit, which ser_close uses
  // when it restores the mask.
  EXPECT_EQ(driver_pc.field8(field::saved_imr_bit), static_cast<std::uint8_t>(~c.and_value));
  EXPECT_EQ(driver_pc.field8(field::saved_ier), 0x00);
  EXPECT_EQ(driver_pc.field8(field::saved_mcr), 0x03);
  EXPECT_EQ(driver_pc.field16(field::old_vector), old_vector.offset);
  EXPECT_EQ(driver_pc.field16(field::old_vector + 2), old_vector.segment);
  EXPECT_EQ(driver_pc.field8(field::vector), c.vector);
  EXPECT_EQ(driver_pc.field8(field::error_mark), 0);
  EXPECT_EQ(driver_pc.field16(field::pic_port), k_pic1);
}

// Only the low byte of the port number selects the port: 0x101 opens COM1, while 0x100 is refused
// like 0.
INSTANTIATE_TEST_SUITE_P(Ports, OpenDefault,
                         testing::Values(DefaultCase{ "com1", 1, 0x3F8, 0xEF, 0x0C },
                                         DefaultCase{ "com2", 2, 0x2F8, 0xF7, 0x0B },
                                         DefaultCase{ "com3", 3, 0x3E8, 0xDF, 0x0D },
                                         DefaultCase{ "com4", 4, 0x2E8, 0xFB, 0x0A },
                                         DefaultCase{ "port_101h_is_com1", 0x101, 0x3F8, 0xEF, 0x0C }),
                         serial_test::CaseName{});

struct RefusedCase
{
  const char* name;
  std::uint16_t port;
  pc::FarPtr buffer;
  std::uint16_t capacity;
};

using OpenRefused = serial_test::DriverCases<RefusedCase>;

TEST_P(OpenRefused, ReturnsMinusOneAndTouchesNothing)
{
  // The PC has COM1 and COM2; COM3 and COM4 are absent.
  const std::vector<std::uint8_t> vectors_before = driver_pc.bytes_at(pc::far(0, 0), 0x400);
  driver_pc.start_trace();

  EXPECT_EQ(serial::ser_open(c.port, c.buffer, c.capacity, 1, 0, 0, 0), -1);

  EXPECT_TRUE(driver_pc.port_io().empty());
  EXPECT_EQ(driver_pc.bytes_at(pc::far(0, 0), 0x400), vectors_before) << "no vector hooked";
  // The record must stay all zeros, so a refused open stores nothing in it.
  EXPECT_EQ(driver_pc.bytes_at(serial::k_channel_a, sizeof(serial::SerialChannel)),
            std::vector<std::uint8_t>(sizeof(serial::SerialChannel), 0))
    << "the record stays closed";
  EXPECT_TRUE(driver_pc.machine().interrupt_flag());
}

// 0xFFF0 + 0x11 = 0x10001 runs one byte past the segment's end and is refused. A ring ending
// exactly at 0x10000 is accepted, as the wrap test shows.
INSTANTIATE_TEST_SUITE_P(Cases, OpenRefused,
                         testing::Values(RefusedCase{ "port_0", 0, k_ring, 16 }, RefusedCase{ "port_5", 5, k_ring, 16 },
                                         RefusedCase{ "port_100h", 0x100, k_ring, 16 },
                                         RefusedCase{ "absent_com3", 3, k_ring, 16 },
                                         RefusedCase{ "ring_past_segment_end", 1, pc::far(0x1000, 0xFFF0), 0x11 }),
                         serial_test::CaseName{});

// Splits the trace into handler calls: each starts with the read of the
// interrupt identification register.
std::vector<std::vector<PortAccess>>
handler_calls(const std::vector<PortAccess>& io, std::uint16_t base)
{
  // Accesses before the first IIR read belong to no call and are dropped.
  std::vector<std::vector<PortAccess>> calls;
  for (const PortAccess& a : io) {
    if (!a.out && a.port == base + 2) {
      calls.emplace_back();
    }
    if (!calls.empty()) {
      calls.back().push_back(a);
    }
  }
  return calls;
}

struct EndCase
{
  const char* name;
  std::uint16_t base;
  std::uint8_t irq;
  // The mask, vector and controller go to ser_open in place of the defaults that zeros select.
  std::uint16_t mask;
  std::uint16_t vector;
  std::uint16_t controller;
  std::vector<PortAccess> end_of_interrupt;
};

// COM3 at the case's base and interrupt line.
pc::MachineSetup
com3_for(const EndCase& c)
{
  pc::MachineSetup setup = testing_support::TestMachine::default_setup();
  setup.com[2] = pc::ComPortSetup{ c.base, c.irq };
  return setup;
}

using InterruptEnd = serial_test::DriverCases<EndCase, com3_for>;

TEST_P(InterruptEnd, SecondControllerGetsItsEndFirstThenTheFirst)
{
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(3);
  ASSERT_EQ(serial::ser_open(3, k_ring, 16, 0, c.mask, c.vector, c.controller), 0);
  EXPECT_EQ(driver_pc.vector(static_cast<std::uint8_t>(c.vector)), pc::far_entry(&serial::ser_rx_isr));
  driver_pc.start_trace();

  driver_pc.run_until(peer.send({ 0x41 }, k_38400) + pc::k_millisecond);

  // One byte means one handler call: read IIR, then the data register, then the line status
  // register, then the end-of-interrupt writes.
  std::vector<PortAccess> expected{ in(c.base + 2), in(c.base), in(c.base + 5) };
  expected.insert(expected.end(), c.end_of_interrupt.begin(), c.end_of_interrupt.end());
  EXPECT_EQ(driver_pc.port_io(), expected);
  EXPECT_EQ(driver_pc.field16(field::count), 1);
  EXPECT_EQ(driver_pc.byte_at(k_ring), 0x41);
}

// For IRQ 10 on the second controller, the vector is 0x72 and both controllers get 0x20, the
// second one first.
INSTANTIATE_TEST_SUITE_P(
  Controllers, InterruptEnd,
  testing::Values(EndCase{ "first", 0x3E8, 5, 0xDF, 0x0D, k_pic1, { out(k_pic1, 0x20) } },
                  EndCase{ "second", 0x3E8, 10, 0xFB, 0x72, k_pic2, { out(k_pic2, 0x20), out(k_pic1, 0x20) } }),
  serial_test::CaseName{});

struct ErrorCase
{
  const char* name;
  // Only the low byte turns marking on: 0x80 does, 0x100 does not.
  std::uint16_t error_flag;
  pc::LineFormat sender;
  std::uint8_t data;
  bool stored_as_ff;
};

using ErrorMarking = serial_test::DriverCases<ErrorCase>;

TEST_P(ErrorMarking, FramingErrorsBecomeFfOnlyWhenMarkingIsOn)
{
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  ASSERT_EQ(serial::ser_open(1, k_ring, 16, c.error_flag, 0, 0, 0), 0);

  driver_pc.run_until(peer.send({ c.data }, c.sender) + pc::k_millisecond);

  // A sender at 9600 heard at 38400, or one using another frame, gives a framing error. receive_as
  // yields the data the UART reports for it.
  const std::uint8_t as_heard = pc::receive_as(pc::LineByte{ c.data, c.sender }, k_38400).data;
  EXPECT_EQ(driver_pc.field16(field::count), 1) << "counted like any other byte";
  // With marking on, a byte with an error is stored as 0xFF. Otherwise the received data is stored
  // whether it has an error or not.
  EXPECT_EQ(driver_pc.byte_at(k_ring), c.stored_as_ff ? 0xFF : as_heard);
}

// A clean 0xFF is stored as 0xFF as well, so a reader cannot tell it from a marked error.
INSTANTIATE_TEST_SUITE_P(
  Cases, ErrorMarking,
  testing::Values(ErrorCase{ "marking_on_clean_byte", 1, k_38400, 0x41, false },
                  ErrorCase{ "marking_on_framing_error", 1, pc::line_format(9600), 0x41, true },
                  ErrorCase{ "marking_on_other_frame", 0x80, pc::line_format(38'400, 0x1A), 0x41, true },
                  ErrorCase{ "marking_off_framing_error", 0, pc::line_format(9600), 0x41, false },
                  ErrorCase{ "only_low_byte_of_flag", 0x100, pc::line_format(9600), 0x41, false },
                  ErrorCase{ "ff_data_looks_like_an_error", 1, k_38400, 0xFF, true }),
  serial_test::CaseName{});

TEST(RingFilling, FullRingDropsOneBytePerInterruptAndSetsTheMark)
{
  DriverPc driver_pc;
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  ASSERT_EQ(serial::ser_open(1, k_ring, 4, 0, 0, 0, 0), 0);
  driver_pc.start_trace();

  // Bytes 1 to 4 fill the ring of 4. Each of the three later calls reads IIR and the data
  // register, skips the line status read, stores nothing and ends the interrupt.
  driver_pc.run_until(peer.send({ 1, 2, 3, 4, 5, 6, 7 }, k_38400) + pc::k_millisecond);

  EXPECT_EQ(driver_pc.field16(field::count), 4);
  EXPECT_EQ(driver_pc.field8(field::overflow_mark), serial::k_overflow);
  EXPECT_EQ(driver_pc.bytes_at(k_ring, 4), (std::vector<std::uint8_t>{ 1, 2, 3, 4 }));
  EXPECT_EQ(driver_pc.field16(field::write_offset), k_ring.offset) << "back at the start after the last slot";
  const auto calls = handler_calls(driver_pc.port_io(), 0x3F8);
  ASSERT_EQ(calls.size(), 7u);
  for (std::size_t i = 4; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i], (std::vector<PortAccess>{ in(0x3FA), in(0x3F8), out(k_pic1, 0x20) })) << "call " << i;
  }
  std::uint16_t mark = 0;
  // ser_status returns the count and reports the set overflow mark as 0xFFFF.
  EXPECT_EQ(serial::ser_status(&mark), 4);
  EXPECT_EQ(mark, 0xFFFF);
}

// A slow processor against a fast line: bytes arrive while the handler runs,
// so one call takes several. Once the ring is full a call drops one byte and
// ends, whatever else is ready.
TEST(RingFilling, CallThatFillsTheLastSlotDropsTheNextReadyByteAndEnds)
{
  pc::MachineSetup setup = testing_support::TestMachine::default_setup();
  // Each machine call costs 7 microseconds, which makes the handler slow enough for further bytes
  // to become ready while it runs.
  setup.call_cost = 7 * pc::k_microsecond;
  DriverPc driver_pc(setup);
  serial_test::LinePeer& peer = driver_pc.wire(1);
  // Rate 115 gives divisor 1, the 115200 rate the peer sends at.
  ASSERT_EQ(serial::ser_setup(1, 115, 8, 'N', 1, 0, 0), 0);
  ASSERT_EQ(serial::ser_open(1, k_ring, 5, 0, 0, 0, 0), 0);
  driver_pc.start_trace();

  std::vector<std::uint8_t> sent;
  for (std::uint8_t b = 1; b <= 12; ++b) {
    sent.push_back(b);
  }
  driver_pc.run_until(peer.send(sent, pc::line_format(115'200)) + pc::k_millisecond);

  const auto calls = handler_calls(driver_pc.port_io(), 0x3F8);
  std::vector<std::uint8_t> taken; // every byte the handler read, in order
  bool several_in_one_call = false;
  for (const auto& call : calls) {
    std::vector<std::uint8_t> in_call;
    for (std::size_t i = 0; i < call.size(); ++i) {
      if (!call[i].out && call[i].port == 0x3F8) {
        in_call.push_back(call[i].value);
        // The sixth byte read overall is the first one with no slot in a ring of 5.
        const bool is_drop = taken.size() + in_call.size() > 5;
        if (is_drop) {
          ASSERT_LT(i + 1, call.size());
          EXPECT_EQ(call[i + 1], out(k_pic1, 0x20)) << "a drop ends the call";
          EXPECT_EQ(i + 2, call.size());
        }
      }
    }
    // True for a call that read at least two bytes and brought the total to exactly 6: the call
    // that filled slot 5 and then dropped the next byte.
    several_in_one_call = several_in_one_call || (in_call.size() >= 2 && taken.size() + in_call.size() == 6);
    taken.insert(taken.end(), in_call.begin(), in_call.end());
  }
  EXPECT_TRUE(several_in_one_call) << "the call that filled the ring also dropped the next byte";
  ASSERT_GE(taken.size(), 6u);
  // The ring holds exactly the first five bytes the handler read, whichever calls read them.
  EXPECT_EQ(driver_pc.bytes_at(k_ring, 5), std::vector<std::uint8_t>(taken.begin(), taken.begin() + 5));
  EXPECT_EQ(driver_pc.field16(field::count), 5);
  EXPECT_EQ(driver_pc.field8(field::overflow_mark), serial::k_overflow);
}

TEST(RingFilling, CapacityZeroDropsEverythingAndTheMarkStays)
{
  DriverPc driver_pc;
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  // A marker in the first ring byte shows that capacity 0 never writes to the ring.
  driver_pc.set_byte(k_ring, 0x5A);
  ASSERT_EQ(serial::ser_open(1, k_ring, 0, 0, 0, 0, 0), 0);

  driver_pc.run_until(peer.send({ 1, 2, 3 }, k_38400) + pc::k_millisecond);

  EXPECT_EQ(driver_pc.field16(field::count), 0);
  EXPECT_EQ(driver_pc.byte_at(k_ring), 0x5A);
  std::uint8_t byte = 0;
  EXPECT_EQ(serial::ser_read(&byte, 1), 0);
  std::uint16_t mark = 0;
  // With capacity 0 the count stays 0, yet the overflow mark is set and reported as 0xFFFF.
  EXPECT_EQ(serial::ser_status(&mark), 0);
  EXPECT_EQ(mark, 0xFFFF);
}

TEST(RingFilling, RingEndingAtTheSegmentEndWrapsAndReadsInArrivalOrder)
{
  DriverPc driver_pc;
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  // The ring's 8 bytes end at 0xFFF8 + 8 = 0x10000, so buffer_end wraps to 0 in 16 bits.
  const pc::FarPtr ring = pc::far(0x1000, 0xFFF8);
  ASSERT_EQ(serial::ser_open(1, ring, 8, 0, 0, 0, 0), 0);
  EXPECT_EQ(driver_pc.field16(field::buffer_end), 0);

  // Bytes 0 to 5 fill 0xFFF8 to 0xFFFD. Reading 4 of them leaves 4 and 5 at 0xFFFC and 0xFFFD.
  driver_pc.run_until(peer.send({ 0, 1, 2, 3, 4, 5 }, k_38400) + pc::k_millisecond);
  std::array<std::uint8_t, 16> got{};
  ASSERT_EQ(serial::ser_read(got.data(), 4), 4);
  // 6 and 7 go to 0xFFFE and 0xFFFF. The write offset then wraps to 0xFFF8 for 8, 9 and 10 and
  // ends at 0xFFFB, with 2 + 5 = 7 bytes held.
  driver_pc.run_until(peer.send({ 6, 7, 8, 9, 10 }, k_38400) + pc::k_millisecond);

  EXPECT_EQ(driver_pc.field16(field::count), 7);
  EXPECT_EQ(driver_pc.field16(field::write_offset), 0xFFFB);
  EXPECT_EQ(driver_pc.byte_at(pc::far(0x1000, 0x0000)), 0) << "nothing written past the ring";
  ASSERT_EQ(serial::ser_read(got.data(), 16), 7);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 7),
            (std::vector<std::uint8_t>{ 4, 5, 6, 7, 8, 9, 10 }));
  // The reader wraps the same way and ends where the writer did.
  EXPECT_EQ(driver_pc.field16(field::read_offset), 0xFFFB);
}

struct CloseCase
{
  const char* name;
  bool masked_before;
  std::uint8_t ier_before;
  std::uint8_t mcr_before;
  pc::FarPtr vector_before;
};

using Close = serial_test::DriverCases<CloseCase>;

TEST_P(Close, RestoresMaskBitIerMcrAndVectorWhateverTheyWere)
{
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  constexpr std::uint8_t k_line = 0x10; // IRQ 4
  // Mask bits 0xA8 belong to other lines and must survive both the open and the close.
  const std::uint8_t others = 0xA8;
  port_out(k_pic1 + 1, others | (c.masked_before ? k_line : 0));
  port_out(0x3F9, c.ier_before);
  port_out(0x3FC, c.mcr_before);
  // A null address stands for the BIOS's own handler, which the machine can
  // run: with THR-empty interrupts enabled one is taken right after the close.
  const pc::FarPtr vector_before = c.vector_before == pc::FarPtr{} ? driver_pc.vector(0x0C) : c.vector_before;
  driver_pc.set_vector(0x0C, vector_before);

  ASSERT_EQ(serial::ser_open(1, k_ring, 16, 0, 0, 0, 0), 0);
  driver_pc.run_until(peer.send({ 0x55 }, k_38400) + pc::k_millisecond);
  ASSERT_EQ(driver_pc.field16(field::count), 1) << "the channel received while open";
  // Someone else changes another line's mask bit meanwhile: close keeps it.
  port_out(k_pic1 + 1, port_in(k_pic1 + 1) ^ 0x01);
  // The mask ser_close will find: the line's bit cleared by ser_open and bit 0 toggled.
  const std::uint8_t mask_at_close = port_in(k_pic1 + 1);
  driver_pc.start_trace();

  serial::ser_close();

  // ser_close sets the line's bit again only if it was masked before the open. Every other bit
  // stays as found at close.
  const std::uint8_t mask_after = static_cast<std::uint8_t>(mask_at_close | (c.masked_before ? k_line : 0));
  // Close order: the mask register is read and rewritten, then IER, then MCR. The vector is
  // restored without any port access.
  EXPECT_EQ(driver_pc.port_io(), (std::vector<PortAccess>{ in(k_pic1 + 1), out(k_pic1 + 1, mask_after),
                                                           out(0x3F9, c.ier_before), out(0x3FC, c.mcr_before) }));
  EXPECT_EQ(port_in(k_pic1 + 1), mask_after);
  EXPECT_EQ(port_in(0x3F9), c.ier_before);
  EXPECT_EQ(port_in(0x3FC), c.mcr_before);
  EXPECT_EQ(driver_pc.vector(0x0C), vector_before);
  EXPECT_TRUE(driver_pc.machine().interrupt_flag());
  EXPECT_EQ(driver_pc.field16(field::count), 1) << "bytes waiting stay";
}

// The cases cover the line masked or enabled before open, IER and MCR with other bits on, and a
// null vector that stands for the BIOS handler.
INSTANTIATE_TEST_SUITE_P(Cases, Close,
                         testing::Values(CloseCase{ "masked_before", true, 0x00, 0x00, pc::far(0x1234, 0x5678) },
                                         CloseCase{ "enabled_before", false, 0x00, 0x03, pc::far(0xF000, 0xFF53) },
                                         CloseCase{ "other_interrupts_on", false, 0x0E, 0x0B, pc::FarPtr{} },
                                         CloseCase{ "masked_with_dtr", true, 0x02, 0x01, pc::far(0xC800, 0x0010) }),
                         serial_test::CaseName{});

TEST(Reopen, KeepsCountAndMarkButStartsTheOffsetsAtTheNewRing)
{
  DriverPc driver_pc;
  serial_test::LinePeer& peer = driver_pc.wire_at_38400(1);
  ASSERT_EQ(serial::ser_open(1, k_ring, 4, 0, 0, 0, 0), 0);
  // Six bytes into a ring of 4 leave a count of 4 and the overflow mark set.
  driver_pc.run_until(peer.send({ 1, 2, 3, 4, 5, 6 }, k_38400) + pc::k_millisecond);
  serial::ser_close();

  const pc::FarPtr second = pc::far(0x1000, 0x0800);
  // Reopening points both offsets at the new ring but keeps the count and the mark from before.
  ASSERT_EQ(serial::ser_open(1, second, 8, 0, 0, 0, 0), 0);
  std::uint16_t mark = 0;
  EXPECT_EQ(serial::ser_status(&mark), 4);
  EXPECT_EQ(mark, 0xFFFF);
  EXPECT_EQ(driver_pc.field16(field::read_offset), second.offset);
  EXPECT_EQ(driver_pc.field16(field::write_offset), second.offset);

  driver_pc.run_until(peer.send({ 7 }, k_38400) + pc::k_millisecond);
  // The new byte adds to the kept count and lands at the new ring's start.
  EXPECT_EQ(driver_pc.field16(field::count), 5);
  EXPECT_EQ(driver_pc.byte_at(second), 7);
  serial::ser_close();
}

TEST(Channels, ThreeChannelsReceiveIndependently)
{
  DriverPc driver_pc(four_ports());
  serial_test::LinePeer& com1 = driver_pc.wire_at_38400(1);
  serial_test::LinePeer& com2 = driver_pc.wire_at_38400(2);
  serial_test::LinePeer& com3 = driver_pc.wire_at_38400(3);
  const std::uint8_t mask_before = port_in(k_pic1 + 1);
  const pc::FarPtr ring_a = k_ring;
  // The rings lie 0x100 bytes apart, each with room for 16 bytes.
  const pc::FarPtr ring_b = k_ring + 0x100;
  const pc::FarPtr ring_c = k_ring + 0x200;
  ASSERT_EQ(serial::ser_open(1, ring_a, 16, 0, 0, 0, 0), 0);
  // The _b and _c calls open the other two channels, whose handlers the vector checks expect at
  // 0x0B and 0x0D.
  ASSERT_EQ(serial::ser_open_b(2, ring_b, 16, 0, 0, 0, 0), 0);
  ASSERT_EQ(serial::ser_open_c(3, ring_c, 16, 0, 0, 0, 0), 0);
  EXPECT_EQ(driver_pc.vector(0x0C), pc::far_entry(&serial::ser_rx_isr));
  EXPECT_EQ(driver_pc.vector(0x0B), pc::far_entry(&serial::ser_rx_isr_b));
  EXPECT_EQ(driver_pc.vector(0x0D), pc::far_entry(&serial::ser_rx_isr_c));

  com1.send({ 'a', 'a' }, k_38400);
  com2.send({ 'b', 'b', 'b' }, k_38400);
  // Waiting 1 ms past COM3's single byte also covers the two- and three-byte sends, which run at
  // the same time.
  driver_pc.run_until(com3.send({ 'c' }, k_38400) + pc::k_millisecond);

  std::array<std::uint8_t, 8> got{};
  // Each read refills the buffer from index 0, so got[1], got[2] and got[0] are the last byte of
  // each read.
  EXPECT_EQ(serial::ser_read(got.data(), 8), 2);
  EXPECT_EQ(got[1], 'a');
  EXPECT_EQ(serial::ser_read_b(got.data(), 8), 3);
  EXPECT_EQ(got[2], 'b');
  EXPECT_EQ(serial::ser_read_c(got.data(), 8), 1);
  EXPECT_EQ(got[0], 'c');

  serial::ser_close_c();
  serial::ser_close_b();
  serial::ser_close();
  EXPECT_EQ(port_in(k_pic1 + 1), mask_before) << "all three lines as before";
}

} // namespace
