#include "kt9/frame_checker.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using kt9::BlockFrame;
using kt9::FrameParser;
using kt9::FrameVerdict;

std::array<std::uint8_t, 16>
counting_block()
{
  std::array<std::uint8_t, 16> data{};
  std::iota(data.begin(), data.end(), std::uint8_t{ 0 });
  return data;
}

TEST(FrameSum, LeavesOutTheStartByteAndWrapsModulo256)
{
  // The block at 1230h holding 00h..0Fh: 21h 00h 12h 30h 00h 01h ... 0Fh BAh.
  const auto frame = kt9::make_frame(0x1230, counting_block());
  const auto bytes = kt9::frame_bytes(frame);
  EXPECT_EQ(bytes[0], 0x21);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(bytes[2], 0x12);
  EXPECT_EQ(bytes[3], 0x30);
  EXPECT_EQ(bytes[4], 0x00);
  EXPECT_EQ(bytes[19], 0x0F);
  EXPECT_EQ(bytes[20], 0xBA);

  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(kt9::make_frame(0x0000, zeros).sum, 0x00);
  std::array<std::uint8_t, 16> ones{};
  ones.fill(1);
  EXPECT_EQ(kt9::make_frame(0x8000, ones).sum, 0x11);
  std::array<std::uint8_t, 16> high{};
  high.fill(0xFF);
  EXPECT_EQ(kt9::make_frame(0xFFF0, high).sum, static_cast<std::uint8_t>(1 + 0x7F + 0xF0 + 16 * 0xFF));
  EXPECT_EQ(kt9::make_frame(0xFFF0, high).address(), 0xFFF0);
}

TEST(CheckFrame, NamesTheFirstFault)
{
  struct Case
  {
    const char* what;
    void (*spoil)(BlockFrame&);
    FrameVerdict verdict;
  };
  const Case cases[] = {
    { "sound", [](BlockFrame&) {}, FrameVerdict::accepted },
    { "sum one off", [](BlockFrame& f) { ++f.sum; }, FrameVerdict::bad_sum },
    { "sum complemented", [](BlockFrame& f) { f.sum = static_cast<std::uint8_t>(~kt9::frame_sum(f)); },
      FrameVerdict::bad_sum },
    { "data changed", [](BlockFrame& f) { f.data[7] ^= 0x40; }, FrameVerdict::bad_sum },
    { "bank 2", [](BlockFrame& f) { f.bank = 2; }, FrameVerdict::bad_bank },
    { "bank FFh", [](BlockFrame& f) { f.bank = 0xFF; }, FrameVerdict::bad_bank },
    { "address high 80h", [](BlockFrame& f) { f.address_high = 0x80; }, FrameVerdict::bad_address_high },
    { "address low 08h", [](BlockFrame& f) { f.address_low = 0x08; }, FrameVerdict::bad_address_low },
    { "address low 01h", [](BlockFrame& f) { f.address_low = 0x01; }, FrameVerdict::bad_address_low },
  };
  for (const Case& c : cases) {
    BlockFrame frame = kt9::make_frame(0x1230, counting_block());
    c.spoil(frame);
    // A bad address is refused even when the sum fits it.
    if (c.verdict != FrameVerdict::bad_sum && c.verdict != FrameVerdict::accepted) {
      frame.sum = kt9::frame_sum(frame);
    }
    EXPECT_EQ(kt9::check_frame(frame), c.verdict) << c.what;
  }
}

// Feeds `bytes` and lists what the parser reported: F<addr> for a sound frame,
// X for a refused one, '.' for the end marker.
std::string
events_of(const std::vector<std::uint8_t>& bytes)
{
  FrameParser parser;
  std::string events;
  for (const std::uint8_t byte : bytes) {
    switch (parser.feed(byte)) {
      case FrameParser::Event::frame:
        if (parser.verdict() == FrameVerdict::accepted) {
          events += 'F';
          events += std::to_string(parser.frame().address());
        } else {
          events += "X";
        }
        break;
      case FrameParser::Event::end_marker:
        events += ".";
        break;
      case FrameParser::Event::none:
        break;
    }
  }
  return events;
}

void
append(std::vector<std::uint8_t>& bytes, std::string_view text)
{
  bytes.insert(bytes.end(), text.begin(), text.end());
}

void
append_frame(std::vector<std::uint8_t>& bytes, const BlockFrame& frame)
{
  const auto wire = kt9::frame_bytes(frame);
  bytes.insert(bytes.end(), wire.begin(), wire.end());
}

TEST(FrameParser, FindsFramesAmongIgnoredBytes)
{
  std::vector<std::uint8_t> bytes;
  append(bytes, "\r\rDownload\r\r"); // left over from command mode
  append_frame(bytes, kt9::make_frame(0x0010, counting_block()));
  append(bytes, "xyz");
  append_frame(bytes, kt9::make_frame(0x8020, counting_block()));
  append(bytes, "...");
  EXPECT_EQ(events_of(bytes), "F16F32800.");
}

TEST(FrameParser, StartAndEndBytesInsideAFrameAreData)
{
  std::array<std::uint8_t, 16> data{};
  data.fill('.');
  data[3] = '!';
  std::vector<std::uint8_t> bytes;
  append_frame(bytes, kt9::make_frame(0x2E20, data)); // address bytes '.' and ' '
  EXPECT_EQ(events_of(bytes), "F11808");
}

TEST(FrameParser, EndMarkerNeedsThreeDotsInARow)
{
  struct Case
  {
    std::string_view bytes;
    std::string_view events;
  };
  const Case cases[] = {
    { "...", "." }, { "..", "" }, { "..x.", "" }, { "......", ".." }, { "..\r...", "." }, { ". . .", "" },
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    append(bytes, c.bytes);
    EXPECT_EQ(events_of(bytes), c.events) << c.bytes;
  }
}

TEST(FrameParser, DotsBeforeAFrameDoNotCarryOverIt)
{
  std::vector<std::uint8_t> bytes;
  append(bytes, "..");
  append_frame(bytes, kt9::make_frame(0x0000, counting_block()));
  append(bytes, ".");
  EXPECT_EQ(events_of(bytes), "F0");
}

TEST(FrameParser, RefusedFrameIsReportedAndParsingGoesOn)
{
  BlockFrame bad = kt9::make_frame(0x0100, counting_block());
  bad.bank = 3;
  std::vector<std::uint8_t> bytes;
  append_frame(bytes, bad);
  append_frame(bytes, kt9::make_frame(0x0100, counting_block()));
  EXPECT_EQ(events_of(bytes), "XF256");
}

TEST(FrameParser, ResetDropsAHalfFrame)
{
  FrameParser parser;
  const auto wire = kt9::frame_bytes(kt9::make_frame(0x0040, counting_block()));
  for (std::size_t i = 0; i < 10; ++i) {
    parser.feed(wire[i]);
  }
  parser.reset();
  FrameParser::Event last = FrameParser::Event::none;
  for (const std::uint8_t byte : wire) {
    last = parser.feed(byte);
  }
  EXPECT_EQ(last, FrameParser::Event::frame);
  EXPECT_EQ(parser.verdict(), FrameVerdict::accepted);
}

} // namespace
