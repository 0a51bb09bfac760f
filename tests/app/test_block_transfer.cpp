// The block transfer's pure parts: the 21 bytes of a frame, what a reply
// byte means, the percentage the progress line shows, and which blocks count
// as used.
#include "app/block_transfer.h"
#include "app/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes
frame_bytes(std::uint16_t address)
{
  const app::BlockFrame frame = app::make_block_frame(address);
  Bytes bytes(sizeof frame);
  std::memcpy(bytes.data(), &frame, sizeof frame);
  return bytes;
}

Bytes
counting_up(std::uint8_t first)
{
  Bytes data;
  for (std::uint8_t i = 0; i < 16; ++i) {
    data.push_back(static_cast<std::uint8_t>(first + i));
  }
  return data;
}

Bytes
frame(std::uint8_t bank, std::uint8_t high, std::uint8_t low, const Bytes& data, std::uint8_t sum)
{
  Bytes bytes(21);
  bytes[0] = '!';
  bytes[1] = bank;
  bytes[2] = high;
  bytes[3] = low;
  std::copy(data.begin(), data.end(), bytes.begin() + 4);
  bytes[20] = sum;
  return bytes;
}

struct FrameCase
{
  const char* name;
  std::uint16_t address;
  Bytes data;     // the block's 16 bytes in the image
  Bytes expected; // the 21 bytes on the line
};

void
PrintTo(const FrameCase& c, std::ostream* os)
{
  *os << c.name;
}

class BlockFrameBytes : public testing::TestWithParam<FrameCase>
{
protected:
  void SetUp() override { app::rom_image().fill(0xFF); }
};

TEST_P(BlockFrameBytes, StartAddressDataAndSum)
{
  const FrameCase& c = GetParam();
  for (std::uint16_t i = 0; i < 16; ++i) {
    app::rom_image().store(static_cast<std::uint16_t>(c.address + i), c.data[i]);
  }
  EXPECT_EQ(frame_bytes(c.address), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
  BlockTransfer, BlockFrameBytes,
  testing::Values(
    FrameCase{ "counting_block_at_1230", 0x1230, counting_up(0x00), frame(0x00, 0x12, 0x30, counting_up(0x00), 0xBA) },
    // The start byte is not summed: otherwise this would be 21h.
    FrameCase{ "zeros_at_0000_sum_to_zero", 0x0000, Bytes(16, 0x00), frame(0x00, 0x00, 0x00, Bytes(16, 0x00), 0x00) },
    // Bit 15 goes to the bank byte, not into the address high byte.
    FrameCase{ "ones_at_8000", 0x8000, Bytes(16, 0x01), frame(0x01, 0x00, 0x00, Bytes(16, 0x01), 0x11) },
    FrameCase{ "last_block_fff0", 0xFFF0, Bytes(16, 0x00), frame(0x01, 0x7F, 0xF0, Bytes(16, 0x00), 0x70) },
    FrameCase{ "upper_half_9ab0", 0x9AB0, counting_up(0xF8),
               // 01 + 1A + B0 + (F8 + ... + FF + 00 + ... + 07) = CBh + 7F8h, modulo 256 C3h
               frame(0x01, 0x1A, 0xB0, counting_up(0xF8), 0xC3) },
    // An empty block still makes a proper frame (after a restart it is sent).
    FrameCase{ "empty_block_at_0000", 0x0000, Bytes(16, 0xFF), frame(0x00, 0x00, 0x00, Bytes(16, 0xFF), 0xF0) }),
  [](const testing::TestParamInfo<FrameCase>& case_info) { return std::string(case_info.param.name); });

// Only the loader's three replies answer a frame. Not the same letters in the
// other case, a reply with its high bit set (as a byte at the wrong rate may
// come), the frame's start byte or NUL: those are shown and passed over.
TEST(ClassifyReply, EveryByteValueHasItsMeaning)
{
  std::array<app::ReplyMeaning, 256> meaning{};
  meaning.fill(app::ReplyMeaning::Unknown);
  meaning['?'] = app::ReplyMeaning::Accepted;
  meaning['E'] = app::ReplyMeaning::Resend;
  meaning['b'] = app::ReplyMeaning::RestartBank;
  for (std::size_t byte = 0; byte < meaning.size(); ++byte) {
    EXPECT_EQ(app::classify_reply(static_cast<std::uint8_t>(byte)), meaning[byte]) << "byte " << byte;
  }
}

struct PercentCase
{
  double done;
  double total;
  double shown;
};

class ProgressPercent : public testing::TestWithParam<PercentCase>
{};

TEST_P(ProgressPercent, WholeNumberHalfGoingUp)
{
  const PercentCase& c = GetParam();
  EXPECT_EQ(app::progress_percent(c.done, c.total), c.shown) << c.done << " of " << c.total;
}

INSTANTIATE_TEST_SUITE_P(BlockTransfer, ProgressPercent,
                         testing::Values(PercentCase{ 0, 8, 0 }, PercentCase{ 1, 8, 13 },
                                         // Halves next to an even number: a round-to-even would go down.
                                         PercentCase{ 5, 8, 63 }, PercentCase{ 3, 8, 38 }, PercentCase{ 1, 3, 33 },
                                         PercentCase{ 2, 3, 67 }, PercentCase{ 8, 8, 100 },
                                         PercentCase{ 4095, 4096, 100 }, PercentCase{ 1, 4096, 0 },
                                         PercentCase{ 102, 4096, 2 },
                                         // After a restart in the upper half: not clamped.
                                         PercentCase{ 2048, 100, 2048 }, PercentCase{ 2049, 2, 102450 }));

class CountUsedBlocks : public testing::Test
{
protected:
  void SetUp() override { app::rom_image().fill(0xFF); }
  static void put(std::uint16_t address, std::uint8_t value) { app::rom_image().store(address, value); }
};

TEST_F(CountUsedBlocks, AllFfhIsNoBlock)
{
  EXPECT_EQ(app::count_used_blocks(), 0.0);
}

TEST_F(CountUsedBlocks, OneByteAnywhereInABlockMakesItUsed)
{
  put(0x001F, 0xFE); // the last byte of the block at 0010h
  put(0x0020, 0x00); // the first byte of the next one
  put(0x7FFF, 0x12); // both sides of the halves' border
  put(0x8000, 0x34);
  put(0xFFFF, 0x00); // the very last byte
  EXPECT_EQ(app::count_used_blocks(), 5.0);
}

TEST_F(CountUsedBlocks, SeveralBytesInOneBlockCountOnce)
{
  for (std::uint16_t a = 0x1230; a < 0x1240; ++a) {
    put(a, 0x00);
  }
  EXPECT_EQ(app::count_used_blocks(), 1.0);
}

TEST_F(CountUsedBlocks, EveryBlockUsed)
{
  app::rom_image().fill(0x00);
  EXPECT_EQ(app::count_used_blocks(), 4096.0);
}

} // namespace
