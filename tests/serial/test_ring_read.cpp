// ser_read and ser_status work on the record and the ring alone: these cases
// set both up in the PC's memory and check what comes out.
#include "serial/receive_channel.h"
#include "serial/serial_channel.h"
#include "tests/serial/driver_pc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using serial_test::DriverPc;
namespace field = serial::channel_field;

// A ring of `capacity` bytes starting at `start` in `segment`. Offsets are 16-bit, so a ring at
// 0xFFF8 with 8 slots ends exactly at the segment's end.
struct Ring
{
  std::uint16_t segment;
  std::uint16_t start;
  std::uint16_t capacity;
};

// Slot i of the ring holds 10h + i, so a result names the slots it came from.
void
lay_out(DriverPc& driver_pc, Ring ring, std::uint16_t read_offset, std::uint16_t count, pc::FarPtr record)
{
  // Every slot is filled, waiting or not, so a byte copied from a wrong slot still shows which
  // slot it came from.
  for (std::uint16_t i = 0; i < ring.capacity; ++i) {
    driver_pc.set_byte(pc::far(ring.segment, static_cast<std::uint16_t>(ring.start + i)),
                       static_cast<std::uint8_t>(0x10 + i));
  }
  driver_pc.set_field16(field::capacity, ring.capacity, record);
  driver_pc.set_field16(field::buffer_segment, ring.segment, record);
  driver_pc.set_field16(field::buffer_start, ring.start, record);
  // One past the last slot, truncated to 16 bits: start 0xFFF8 with capacity 8 gives 0x0000.
  driver_pc.set_field16(field::buffer_end, static_cast<std::uint16_t>(ring.start + ring.capacity), record);
  driver_pc.set_field16(field::read_offset, read_offset, record);
  // Not folded back into the ring: read offset 0x106 with 4 waiting stores 0x10A. The read test
  // only checks that this value stays unchanged.
  driver_pc.set_field16(field::write_offset, static_cast<std::uint16_t>(read_offset + count), record);
  driver_pc.set_field16(field::count, count, record);
}

// `n` is how many bytes are asked for, `expected` gives the slot indices that should come back,
// and `read_offset_after` is the offset the record should hold afterwards.
struct ReadCase
{
  const char* name;
  Ring ring;
  std::uint16_t read_offset;
  std::uint16_t count;
  std::uint16_t n;
  std::vector<std::uint8_t> expected; // slot numbers, oldest first
  std::uint16_t read_offset_after;
};

using RingRead = serial_test::DriverCases<ReadCase>;

// The bytes returned must be min(n, count) slots taken from the read offset onward, wrapping from
// buffer_end back to buffer_start. The read offset and count must move by that many, a nonzero
// read must clear the overflow mark, and the write offset must stay as it was.
TEST_P(RingRead, CopiesOldestFirstAndMovesTheReadOffset)
{
  lay_out(driver_pc, c.ring, c.read_offset, c.count, serial::k_channel_a);
  driver_pc.set_field8(field::overflow_mark, serial::k_overflow);

  // Zeroed and longer than any ring here, so the byte just past the returned ones can show whether
  // anything more was written.
  std::array<std::uint8_t, 64> destination{};
  const std::uint16_t got = serial::ser_read(destination.data(), c.n);

  ASSERT_EQ(got, c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(destination[i], 0x10 + c.expected[i]) << "byte " << i;
  }
  EXPECT_EQ(destination[got], 0) << "nothing beyond what was returned";
  EXPECT_EQ(driver_pc.field16(field::read_offset), c.read_offset_after);
  EXPECT_EQ(driver_pc.field16(field::count), c.count - got);
  EXPECT_EQ(driver_pc.field8(field::overflow_mark), 0);
  EXPECT_EQ(driver_pc.field16(field::write_offset), static_cast<std::uint16_t>(c.read_offset + c.count))
    << "the reader never touches the handler's offset";
}

constexpr std::uint16_t k_seg = 0x1000;

// In across_the_end, reading from 0x106 takes slots 6 and 7, wraps to 0x100 for slots 0 and 1, and
// ends at 0x102. In up_to_the_last_slot the offset lands on buffer_end 0x108 and must become
// 0x100. whole_full_ring reads all 8 and ends where it began. In ring_ending_at_segment_end,
// buffer_end is 0x0000. In capacity_one, 4 are asked for, only 1 comes back, and the offset stays
// 0x200.
INSTANTIATE_TEST_SUITE_P(
  Cases, RingRead,
  testing::Values(ReadCase{ "fewer_than_waiting", { k_seg, 0x100, 8 }, 0x102, 3, 2, { 2, 3 }, 0x104 },
                  ReadCase{ "more_than_waiting", { k_seg, 0x100, 8 }, 0x102, 3, 10, { 2, 3, 4 }, 0x105 },
                  ReadCase{ "one_byte", { k_seg, 0x100, 8 }, 0x100, 5, 1, { 0 }, 0x101 },
                  ReadCase{ "across_the_end", { k_seg, 0x100, 8 }, 0x106, 4, 4, { 6, 7, 0, 1 }, 0x102 },
                  ReadCase{ "up_to_the_last_slot", { k_seg, 0x100, 8 }, 0x106, 2, 2, { 6, 7 }, 0x100 },
                  ReadCase{ "whole_full_ring", { k_seg, 0x100, 8 }, 0x103, 8, 8, { 3, 4, 5, 6, 7, 0, 1, 2 }, 0x103 },
                  ReadCase{ "ring_ending_at_segment_end", { k_seg, 0xFFF8, 8 }, 0xFFFE, 4, 4, { 6, 7, 0, 1 }, 0xFFFA },
                  ReadCase{ "last_slot_of_segment", { k_seg, 0xFFF8, 8 }, 0xFFFF, 1, 1, { 7 }, 0xFFF8 },
                  ReadCase{ "capacity_one", { k_seg, 0x200, 1 }, 0x200, 1, 4, { 0 }, 0x200 }),
  serial_test::CaseName{});

// With a count of zero the destination is left alone, the offset does not move and the overflow
// mark survives.
TEST(RingReadNothing, NothingWaitingReturnsZeroAndKeepsTheMark)
{
  DriverPc driver_pc;
  lay_out(driver_pc, { k_seg, 0x100, 8 }, 0x103, 0, serial::k_channel_a);
  driver_pc.set_field8(field::overflow_mark, serial::k_overflow);
  std::array<std::uint8_t, 4> destination{ 0xAA, 0xAA, 0xAA, 0xAA };

  EXPECT_EQ(serial::ser_read(destination.data(), 4), 0);
  EXPECT_EQ(destination, (std::array<std::uint8_t, 4>{ 0xAA, 0xAA, 0xAA, 0xAA }));
  EXPECT_EQ(driver_pc.field16(field::read_offset), 0x103);
  EXPECT_EQ(driver_pc.field8(field::overflow_mark), serial::k_overflow);
}

// Asking for zero bytes while 3 are waiting returns 0 and leaves the count, the offset and the
// mark as they were.
TEST(RingReadNothing, ZeroBytesAskedChangesNothing)
{
  DriverPc driver_pc;
  lay_out(driver_pc, { k_seg, 0x100, 8 }, 0x103, 3, serial::k_channel_a);
  driver_pc.set_field8(field::overflow_mark, serial::k_overflow);
  std::uint8_t destination = 0xAA;

  EXPECT_EQ(serial::ser_read(&destination, 0), 0);
  EXPECT_EQ(destination, 0xAA);
  EXPECT_EQ(driver_pc.field16(field::count), 3);
  EXPECT_EQ(driver_pc.field16(field::read_offset), 0x103);
  EXPECT_EQ(driver_pc.field8(field::overflow_mark), serial::k_overflow) << "nothing was read, nothing acknowledged";
}

// `expected_word` is the mark copied into both bytes of the word: 0x0000 for no mark, and 0xFFFF
// for `k_overflow` in this table.
struct StatusCase
{
  std::uint8_t mark;
  std::uint16_t count;
  std::uint16_t expected_word;
};

using ChannelStatus = serial_test::DriverCases<StatusCase>;

TEST_P(ChannelStatus, ReturnsCountAndStoresTheMarkInBothBytes)
{
  lay_out(driver_pc, { k_seg, 0x100, 8 }, 0x100, c.count, serial::k_channel_a);
  driver_pc.set_field8(field::overflow_mark, c.mark);

  // Starts nonzero so that a stored 0x0000 shows in both bytes.
  std::uint16_t mark_word = 0x1234;
  EXPECT_EQ(serial::ser_status(&mark_word), c.count);
  EXPECT_EQ(mark_word, c.expected_word);
  // A null word pointer still gives the count.
  EXPECT_EQ(serial::ser_status(nullptr), c.count);
  EXPECT_EQ(driver_pc.field8(field::overflow_mark), c.mark) << "status changes nothing";
  EXPECT_EQ(driver_pc.field16(field::count), c.count);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelStatus,
                         testing::Values(StatusCase{ 0x00, 0, 0x0000 }, StatusCase{ 0x00, 5, 0x0000 },
                                         StatusCase{ serial::k_overflow, 8, 0xFFFF }));

// A full ring with the mark reports 8 and 0xFFFF. One byte read brings this to 7 and 0x0000.
TEST(RingReadMark, ReadingOneByteAfterADropClearsTheMark)
{
  DriverPc driver_pc;
  lay_out(driver_pc, { k_seg, 0x100, 8 }, 0x100, 8, serial::k_channel_a);
  driver_pc.set_field8(field::overflow_mark, serial::k_overflow);

  std::uint16_t mark = 0;
  EXPECT_EQ(serial::ser_status(&mark), 8);
  EXPECT_EQ(mark, 0xFFFF);
  std::uint8_t byte = 0;
  EXPECT_EQ(serial::ser_read(&byte, 1), 1);
  EXPECT_EQ(serial::ser_status(&mark), 7);
  EXPECT_EQ(mark, 0x0000);
}

// Each channel's entries use its own record alone.
struct ChannelEntries
{
  const char* name;
  pc::FarPtr record;
  std::uint16_t (*read)(std::uint8_t*, std::uint16_t);
  std::uint16_t (*status)(std::uint16_t*);
};

using PerChannel = serial_test::DriverCases<ChannelEntries>;

// All three records get their own ring, at 0x100, 0x200 and 0x300, each with 2 bytes waiting, but
// only the case's record gets the mark. The case's entries must see that mark, read that ring's
// first byte, and lower only that record's count, from 2 to 1.
TEST_P(PerChannel, EntriesReachOnlyTheirOwnRecord)
{
  const std::array<pc::FarPtr, 3> records{ serial::k_channel_a, serial::k_channel_b, serial::k_channel_c };
  std::uint16_t start = 0x100;
  for (const pc::FarPtr r : records) {
    lay_out(driver_pc, { k_seg, start, 8 }, start, 2, r);
    // Overwrites slot 0 with the low byte of the record's offset, so the byte read shows which
    // ring it came from.
    driver_pc.set_byte(pc::far(k_seg, start), static_cast<std::uint8_t>(r.offset)); // first byte names the record
    start = static_cast<std::uint16_t>(start + 0x100);
  }
  driver_pc.set_field8(field::overflow_mark, serial::k_overflow, c.record);

  std::uint16_t mark = 0;
  EXPECT_EQ(c.status(&mark), 2);
  EXPECT_EQ(mark, 0xFFFF);
  std::uint8_t byte = 0;
  ASSERT_EQ(c.read(&byte, 1), 1);
  EXPECT_EQ(byte, static_cast<std::uint8_t>(c.record.offset));
  for (const pc::FarPtr r : records) {
    EXPECT_EQ(driver_pc.field16(field::count, r), r == c.record ? 1 : 2) << "record at " << r.offset;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Channels, PerChannel,
  testing::Values(ChannelEntries{ "a", serial::k_channel_a, &serial::ser_read, &serial::ser_status },
                  ChannelEntries{ "b", serial::k_channel_b, &serial::ser_read_b, &serial::ser_status_b },
                  ChannelEntries{ "c", serial::k_channel_c, &serial::ser_read_c, &serial::ser_status_c }),
  serial_test::CaseName{});

TEST(ChannelInfo, GivesChannelARecordInTheDriverSegment)
{
  DriverPc driver_pc;
  const pc::FarPtr info = serial::ser_channel_info();
  EXPECT_EQ(info, serial::k_channel_a);
  EXPECT_EQ(info.segment, pc::layout::k_serial_segment);
  // Checks three records' worth of bytes starting at channel A's record.
  for (std::uint16_t i = 0; i < 3 * sizeof(serial::SerialChannel); ++i) {
    EXPECT_EQ(driver_pc.byte_at(info + i), 0) << "records are zero at power-on, byte " << i;
  }
}

} // namespace
