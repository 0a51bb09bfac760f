// A peer sends a long stream back to back while the reader drains the ring
// in bursts of random size at random moments. Nothing may be lost while the
// ring never fills; when it fills, bytes are lost only while exactly
// `capacity` bytes are unread, and the loss is what the overflow mark tells.
#include "pc/line.h"
#include "serial/line_setup.h"
#include "serial/receive_channel.h"
#include "serial/serial_channel.h"
#include "tests/serial/driver_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

using serial_test::DriverPc;
using serial_test::k_ring;
namespace field = serial::channel_field;

constexpr std::uint16_t k_capacity = 1000;

struct StressCase
{
  const char* name;
  std::uint16_t rate; // as ser_setup takes it: 115 means 115,200
  std::uint32_t bits_per_second;
  std::size_t stream_length;
  pc::Nanos longest_pause; // between bursts
  std::uint16_t fewest_per_read;
  std::uint16_t most_per_read;
  bool ring_fills;
};

struct Burst
{
  std::size_t received_before; // bytes read before this burst
  std::uint16_t waiting;       // what ser_status said
  std::uint16_t mark;
};

using Stress = serial_test::DriverCases<StressCase>;

TEST_P(Stress, LosesNothingUntilTheRingFillsAndThenExactlyWhatTheMarkSays)
{
  serial_test::LinePeer& peer = driver_pc.wire(1);
  const pc::LineFormat format = pc::line_format(c.bits_per_second);
  ASSERT_EQ(serial::ser_setup(1, c.rate, 8, 'N', 1, 0, 0), 0);
  ASSERT_EQ(serial::ser_open(1, k_ring, k_capacity, 0, 0, 0, 0), 0);

  std::mt19937 random(20261212);
  std::vector<std::uint8_t> sent(c.stream_length);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<std::uint8_t>(i);
  }
  const pc::Nanos stream_end = peer.send(sent, format);

  std::vector<std::uint8_t> received;
  std::vector<Burst> bursts;
  std::uniform_int_distribution<pc::Nanos> pause(0, c.longest_pause);
  std::uniform_int_distribution<int> burst_size(c.fewest_per_read, c.most_per_read);
  std::vector<std::uint8_t> destination(1000);
  while (driver_pc.machine().now() < stream_end + 10 * pc::k_millisecond || serial::ser_status(nullptr) != 0) {
    driver_pc.run_for(pause(random));
    std::uint16_t mark = 0;
    const std::uint16_t waiting = serial::ser_status(&mark);
    bursts.push_back(Burst{ received.size(), waiting, mark });
    const std::uint16_t got = serial::ser_read(destination.data(), static_cast<std::uint16_t>(burst_size(random)));
    received.insert(received.end(), destination.begin(), destination.begin() + got);

    // A snapshot between machine calls: count agrees with the two offsets,
    // which it would not if an increment had been lost to the subtraction.
    const std::uint16_t count = driver_pc.field16(field::count);
    const int span =
      (driver_pc.field16(field::write_offset) - driver_pc.field16(field::read_offset) + k_capacity) % k_capacity;
    ASSERT_EQ(count == k_capacity ? 0 : count, span) << "after burst " << bursts.size();
  }
  serial::ser_close();

  // Byte i of the stream is i modulo 256 and no run of drops reaches 256
  // bytes, so each received byte tells how many were dropped before it.
  std::set<std::size_t> gaps; // positions in `received` where a run was dropped before
  std::size_t next = 0;       // position in `sent`
  std::size_t lost = 0;
  for (std::size_t r = 0; r < received.size(); ++r) {
    const std::size_t skip = static_cast<std::uint8_t>(received[r] - sent[next]);
    if (skip != 0) {
      gaps.insert(r);
      lost += skip;
      next += skip;
    }
    ASSERT_LT(next, sent.size()) << "byte " << r << " was never sent";
    ++next;
  }
  if (next < sent.size()) {
    gaps.insert(received.size()); // dropped at the very end
    lost += sent.size() - next;
  }

  std::set<std::size_t> full_at; // where the unread bytes reached capacity
  bool mark_seen = false;
  for (const Burst& b : bursts) {
    full_at.insert(b.received_before + k_capacity);
    if (b.mark == 0xFFFF) {
      mark_seen = true;
      EXPECT_EQ(b.waiting, k_capacity) << "the mark is set only with a full ring";
      EXPECT_TRUE(gaps.contains(b.received_before + k_capacity))
        << "a mark seen with " << b.received_before << " bytes read names a loss right after the full ring";
    }
  }
  for (const std::size_t g : gaps) {
    EXPECT_TRUE(full_at.contains(g)) << "bytes lost after " << g << " read, not when the ring was full";
  }

  EXPECT_EQ(received.size() + lost, sent.size());
  if (c.ring_fills) {
    EXPECT_GT(lost, 0u);
    EXPECT_TRUE(mark_seen);
  } else {
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(mark_seen);
    for (const Burst& b : bursts) {
      EXPECT_LT(b.waiting, k_capacity);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Stress,
                         testing::Values(StressCase{ "drained_in_time_38400", 38'400, 38'400, 20'000,
                                                     40 * pc::k_millisecond, 200, 1000, false },
                                         StressCase{ "drained_in_time_115200", 115, 115'200, 20'000,
                                                     15 * pc::k_millisecond, 200, 1000, false },
                                         StressCase{ "reader_too_slow_38400", 38'400, 38'400, 20'000,
                                                     60 * pc::k_millisecond, 1, 150, true }),
                         serial_test::CaseName{});

} // namespace
