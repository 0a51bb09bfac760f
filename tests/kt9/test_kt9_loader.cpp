// The loader model against a scripted tool side on a virtual clock.
#include "kt9/kt9_loader.h"
#include "support/virtual_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>

namespace {

using kt9::LoaderMode;
using kt9_test::RecordingLine;
using kt9_test::VirtualScheduler;

constexpr std::uint32_t k_trial_rates[] = { 9600, 38400, 19200, 4800, 2400, 1200 };
const pc::LineFormat k_transfer = pc::line_format(38400);

std::array<std::uint8_t, 16>
block_of(std::uint8_t first)
{
  std::array<std::uint8_t, 16> data{};
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(first + i);
  }
  return data;
}

std::string
wire_of(const kt9::BlockFrame& frame)
{
  const auto bytes = kt9::frame_bytes(frame);
  return std::string(bytes.begin(), bytes.end());
}

std::string
frame_at(std::uint16_t address, std::uint8_t first = 0x40)
{
  return wire_of(kt9::make_frame(address, block_of(first)));
}

class Kt9LoaderTest : public testing::Test
{
protected:
  void start(std::string_view options)
  {
    // Events of a loader this replaces must not outlive it.
    ASSERT_TRUE(scheduler.idle());
    kt9::Kt9Options parsed;
    std::string error;
    ASSERT_TRUE(kt9::parse_kt9_options(options, parsed, error)) << error;
    loader = std::make_unique<kt9::Kt9Loader>(std::move(parsed));
    loader->attach(line, scheduler);
  }

  // The tool sends `bytes` now at `format`; returns when the last has left it.
  pc::Nanos send(std::string_view bytes, pc::LineFormat format)
  {
    return kt9_test::send_from_tool(scheduler, *loader, scheduler.now(), bytes, format);
  }

  // Sends, lets the device answer, and returns what a receiver at `format` heard.
  std::string exchange(std::string_view bytes, pc::LineFormat format, pc::Nanos listen = 50 * pc::k_millisecond)
  {
    const std::size_t first = line.deliveries.size();
    scheduler.run_until(send(bytes, format) + listen);
    return line.heard_as(format, first);
  }

  // Wake-up and loader request as the tool sends them, at `rate`.
  std::string request_loader(std::uint32_t rate)
  {
    const pc::LineFormat format = pc::line_format(rate);
    std::string heard;
    for (int i = 0; i < 3; ++i) {
      scheduler.run_for(50 * pc::k_millisecond);
      heard += exchange("\r", format, 100 * pc::k_millisecond);
    }
    heard += exchange("Download\r\r", format, 500 * pc::k_millisecond);
    return heard;
  }

  void enter_loader()
  {
    ASSERT_NE(request_loader(9600).find("load..."), std::string::npos);
    ASSERT_EQ(loader->mode(), LoaderMode::loader);
  }

  // Sends a frame at 38400 and returns what came back within 20 ms.
  std::string frame_reply(std::uint16_t address, std::uint8_t first = 0x40)
  {
    return exchange(frame_at(address, first), k_transfer, 20 * pc::k_millisecond);
  }

  VirtualScheduler scheduler;
  RecordingLine line{ scheduler };
  std::unique_ptr<kt9::Kt9Loader> loader;
};

// A loader that goes while its answer is still on the wire (the machine
// rewired the port, the run ended): the rest of the answer never comes.
TEST_F(Kt9LoaderTest, AnswerOfALoaderThatWentNeverArrives)
{
  start("turnaround=1ms");
  const pc::LineFormat format = pc::line_format(9600);
  scheduler.run_until(send("\r", format) + pc::k_millisecond + 2 * pc::char_time(format));
  const std::size_t heard = line.deliveries.size();
  ASSERT_GT(heard, 0u);
  ASSERT_FALSE(scheduler.idle()) << "the prompt is still being sent";
  loader.reset();
  EXPECT_TRUE(scheduler.idle());
  scheduler.run_for(100 * pc::k_millisecond);
  EXPECT_EQ(line.deliveries.size(), heard);
}

// ---- command mode -----------------------------------------------------------

TEST_F(Kt9LoaderTest, EmptyLineIsEchoedAndPrompted)
{
  start("");
  EXPECT_EQ(exchange("\r", pc::line_format(9600)), "\r\nKT9> ");
  EXPECT_EQ(exchange("help\r", pc::line_format(9600)), "help\r\nunknown command\r\nKT9> ");
  EXPECT_EQ(loader->mode(), LoaderMode::command);
}

TEST_F(Kt9LoaderTest, EchoStartsOneTurnaroundAfterTheByteAndRunsBackToBack)
{
  start("turnaround=1ms");
  const pc::LineFormat format = pc::line_format(9600);
  const pc::Nanos sent = send("\r", format);
  scheduler.run_for(50 * pc::k_millisecond);
  ASSERT_EQ(line.deliveries.size(), 7u);
  EXPECT_EQ(line.deliveries[0].at, sent + pc::k_millisecond + pc::char_time(format));
  for (std::size_t i = 1; i < line.deliveries.size(); ++i) {
    EXPECT_EQ(line.deliveries[i].at - line.deliveries[i - 1].at, pc::char_time(format)) << i;
    EXPECT_EQ(line.deliveries[i].byte.format, format);
  }
}

TEST_F(Kt9LoaderTest, LoaderRequestIsHeardOnlyAtTheHomeRate)
{
  for (const std::uint32_t home : k_trial_rates) {
    for (const std::uint32_t tool : k_trial_rates) {
      line.deliveries.clear();
      start("rate=" + std::to_string(home));
      const std::string heard = request_loader(tool);
      if (home == tool) {
        EXPECT_NE(heard.find("load..."), std::string::npos) << home << " / " << tool;
        EXPECT_EQ(loader->mode(), LoaderMode::loader);
      } else {
        // Corrupted bytes are no commands: the device says nothing at all.
        EXPECT_TRUE(line.deliveries.empty()) << home << " / " << tool;
        EXPECT_EQ(loader->mode(), LoaderMode::command);
      }
    }
  }
}

TEST_F(Kt9LoaderTest, RequestAnsweredOnceAndTheRateChangesWhenTheTextHasLeft)
{
  start("");
  const std::string heard = request_loader(9600);
  // The wake-up echoes and prompts; the request is echoed up to its first CR,
  // the second CR falls in the switch and is not answered.
  EXPECT_EQ(heard, "\r\nKT9> \r\nKT9> \r\nKT9> Download\r\n" + std::string(kt9::k_loader_text));
  EXPECT_EQ(line.deliveries.back().byte.format, pc::line_format(9600));
  EXPECT_EQ(loader->format(), k_transfer);
}

TEST_F(Kt9LoaderTest, SwitchHappensJustAfterTheLastByteOfTheText)
{
  start("");
  const pc::LineFormat format = pc::line_format(9600);
  const pc::Nanos cr_sent = send("Download\r", format);
  scheduler.run_until(cr_sent + pc::k_millisecond);
  EXPECT_EQ(loader->mode(), LoaderMode::starting);
  // The CR's echo leaves one turnaround and one character after the CR,
  // then LF and the text follow back to back.
  const pc::Nanos echo_done = cr_sent + 200 * pc::k_microsecond + pc::char_time(format);
  const pc::Nanos last_byte = echo_done + static_cast<pc::Nanos>(1 + kt9::k_loader_text.size()) * pc::char_time(format);
  scheduler.run_until(last_byte - 1);
  EXPECT_EQ(loader->mode(), LoaderMode::starting);
  EXPECT_EQ(loader->format(), format);
  scheduler.run_until(last_byte);
  EXPECT_EQ(loader->mode(), LoaderMode::loader);
  EXPECT_EQ(loader->format(), k_transfer);
  EXPECT_EQ(line.deliveries.back().at, last_byte);
}

TEST_F(Kt9LoaderTest, SilentDeviceHearsNothing)
{
  start("rate=none");
  for (const std::uint32_t rate : k_trial_rates) {
    request_loader(rate);
  }
  EXPECT_TRUE(line.deliveries.empty());
  EXPECT_EQ(loader->mode(), LoaderMode::silent);
}

// ---- the loader-ready text as ordered ---------------------------------------

TEST_F(Kt9LoaderTest, SplitTextComesInPiecesWithPauses)
{
  start("load=split:80ms");
  const std::size_t first = line.deliveries.size();
  const std::string heard = request_loader(9600);
  EXPECT_NE(heard.find(std::string("Download\r\n") + std::string(kt9::k_loader_text)), std::string::npos);
  // "load..." is cut twice, so no gap-free run holds it whole.
  std::string piece;
  int pauses = 0;
  for (std::size_t i = first; i < line.deliveries.size(); ++i) {
    if (i > first && line.deliveries[i].at - line.deliveries[i - 1].at >= 80 * pc::k_millisecond) {
      EXPECT_EQ(piece.find("load..."), std::string::npos) << piece;
      piece.clear();
      ++pauses;
    }
    piece.push_back(static_cast<char>(line.deliveries[i].byte.data));
  }
  EXPECT_GE(pauses, 3);
  EXPECT_EQ(loader->mode(), LoaderMode::loader);
}

TEST_F(Kt9LoaderTest, TextAfterAZeroByte)
{
  start("load=zero");
  const std::string heard = request_loader(9600);
  const std::size_t zero = heard.find('\0');
  ASSERT_NE(zero, std::string::npos);
  EXPECT_LT(zero, heard.find("load..."));
  EXPECT_EQ(heard.find("load..."), zero + 1 + kt9::k_loader_text.find("load..."));
  EXPECT_EQ(loader->mode(), LoaderMode::loader);
}

TEST_F(Kt9LoaderTest, LateTextFollows200OtherBytes)
{
  start("load=late");
  const std::string heard = request_loader(9600);
  const std::size_t request_echo = heard.find("Download\r\n");
  ASSERT_NE(request_echo, std::string::npos);
  const std::string reply = heard.substr(request_echo + 9); // from the device's first own byte
  const std::size_t load = reply.find("load...");
  ASSERT_NE(load, std::string::npos);
  // The tool stops at its 200th reply byte: even the first '.' lies beyond it.
  EXPECT_GE(load + 4, 201u);
  EXPECT_EQ(reply.find('\0'), std::string::npos);
  EXPECT_EQ(reply.substr(0, 201).find("load"), std::string::npos);
}

// ---- frames -----------------------------------------------------------------

TEST_F(Kt9LoaderTest, SoundFrameIsStoredAndAcceptedAfterTheTurnaround)
{
  start("turnaround=300us");
  enter_loader();
  const std::size_t first = line.deliveries.size();
  const pc::Nanos last = send(frame_at(0x1230), k_transfer);
  scheduler.run_for(20 * pc::k_millisecond);
  ASSERT_EQ(line.deliveries.size(), first + 1);
  EXPECT_EQ(line.deliveries[first].byte.data, '?');
  EXPECT_EQ(line.deliveries[first].byte.format, k_transfer);
  EXPECT_EQ(line.deliveries[first].at, last + 300 * pc::k_microsecond + pc::char_time(k_transfer));
  const auto expected = block_of(0x40);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), loader->memory().begin() + 0x1230));
  EXPECT_EQ(loader->memory()[0x122F], 0xFF);
  EXPECT_EQ(loader->memory()[0x1240], 0xFF);
}

TEST_F(Kt9LoaderTest, EveryKindOfBadFrameIsAnsweredEAndNotStored)
{
  struct Case
  {
    const char* what;
    std::size_t offset; // byte of the frame to change
    std::uint8_t value;
    bool fix_sum; // make the sum fit the changed frame
  };
  const Case cases[] = {
    { "sum", 20, 0x00, false },           { "data", 9, 0x99, false },
    { "bank 2", 1, 0x02, true },          { "address high 80h", 2, 0x80, true },
    { "address low 38h", 3, 0x38, true }, { "address low 31h", 3, 0x31, true },
  };
  start("");
  enter_loader();
  for (const Case& c : cases) {
    kt9::BlockFrame frame = kt9::make_frame(0x1230, block_of(0x40));
    auto bytes = kt9::frame_bytes(frame);
    bytes[c.offset] = c.value;
    if (c.fix_sum) {
      unsigned sum = 0;
      for (std::size_t i = 1; i < 20; ++i) {
        sum += bytes[i];
      }
      bytes[20] = static_cast<std::uint8_t>(sum);
    }
    EXPECT_EQ(exchange(std::string(bytes.begin(), bytes.end()), k_transfer), "E") << c.what;
  }
  EXPECT_TRUE(std::all_of(loader->memory().begin(), loader->memory().end(), [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(frame_reply(0x1230), "?");
}

TEST_F(Kt9LoaderTest, BytesBetweenFramesAreIgnored)
{
  start("");
  enter_loader();
  EXPECT_EQ(exchange("\r\rDownload\r\r xyz", k_transfer), "");
  EXPECT_EQ(frame_reply(0x0000), "?");
  EXPECT_EQ(exchange("..x..", k_transfer), "");
  EXPECT_EQ(frame_reply(0x0010), "?");
}

TEST_F(Kt9LoaderTest, FramesAtTheOldRateAreNotHeard)
{
  start("");
  enter_loader();
  EXPECT_EQ(exchange(frame_at(0x0000), pc::line_format(9600)), "");
  EXPECT_EQ(exchange("...", pc::line_format(9600)), "");
  EXPECT_EQ(loader->mode(), LoaderMode::loader);
}

TEST_F(Kt9LoaderTest, EndMarkerClosesAndTheDeviceGoesHome)
{
  start("rate=19200");
  ASSERT_NE(request_loader(19200).find("load..."), std::string::npos);
  EXPECT_EQ(frame_reply(0x8000), "?");
  EXPECT_EQ(exchange("...", k_transfer), kt9::k_closing_text);
  EXPECT_EQ(loader->mode(), LoaderMode::command);
  EXPECT_EQ(loader->format(), pc::line_format(19200));
  // A second run of the tool finds it again.
  EXPECT_NE(request_loader(19200).find("load..."), std::string::npos);
}

// ---- ordered replies ----------------------------------------------------------

TEST_F(Kt9LoaderTest, OrderedEReplacesTheReplyAndTheBlockIsNotStored)
{
  start("reply=E@2");
  enter_loader();
  EXPECT_EQ(frame_reply(0x0000, 0x10), "?");
  EXPECT_EQ(frame_reply(0x0010, 0x20), "E");
  EXPECT_EQ(loader->memory()[0x0010], 0xFF);
  EXPECT_EQ(frame_reply(0x0010, 0x20), "?"); // frame 3: the resend
  EXPECT_EQ(loader->memory()[0x0010], 0x20);
}

TEST_F(Kt9LoaderTest, OrderedBErasesTheBankAndWantsItFromItsFirstBlock)
{
  start("reply=b@3");
  enter_loader();
  EXPECT_EQ(frame_reply(0x0000, 0x10), "?");
  EXPECT_EQ(frame_reply(0x8000, 0x20), "?");
  EXPECT_EQ(frame_reply(0x8010, 0x30), "b");
  EXPECT_EQ(loader->memory()[0x8000], 0xFF) << "bank 1 erased";
  EXPECT_EQ(loader->memory()[0x0000], 0x10) << "bank 0 kept";
  EXPECT_EQ(frame_reply(0x8010, 0x30), "b") << "not the bank's first block";
  EXPECT_EQ(frame_reply(0x8000, 0x20), "?");
  EXPECT_EQ(frame_reply(0x8010, 0x30), "?");
  EXPECT_EQ(loader->memory()[0x8000], 0x20);
  EXPECT_EQ(loader->memory()[0x8010], 0x30);
}

TEST_F(Kt9LoaderTest, BadFrameWhileWaitingForTheBankIsStillE)
{
  start("reply=b@1");
  enter_loader();
  EXPECT_EQ(frame_reply(0x0010), "b");
  std::string bad = frame_at(0x0000);
  bad[20] = static_cast<char>(bad[20] + 1);
  EXPECT_EQ(exchange(bad, k_transfer), "E");
  EXPECT_EQ(frame_reply(0x0000), "?");
}

TEST_F(Kt9LoaderTest, NoiseComesBeforeTheReplyAndHoldsNoReplyByte)
{
  start("noise=2:6");
  enter_loader();
  EXPECT_EQ(frame_reply(0x0000), "?");
  const std::string heard = frame_reply(0x0010);
  ASSERT_EQ(heard.size(), 7u);
  EXPECT_EQ(heard.back(), '?');
  EXPECT_EQ(heard.find_first_of("?Eb"), 6u) << heard;
  EXPECT_EQ(frame_reply(0x0020), "?");
}

TEST_F(Kt9LoaderTest, RawBytesComeBeforeTheReplyAsOrdered)
{
  start("raw=2:1b5d303b0700ff");
  enter_loader();
  EXPECT_EQ(frame_reply(0x0000), "?");
  EXPECT_EQ(frame_reply(0x0010), std::string("\x1b]0;\x07\x00\xff?", 8));
  EXPECT_EQ(frame_reply(0x0020), "?");
}

TEST_F(Kt9LoaderTest, ExtraAcceptFollowsTheReply)
{
  start("extra=1,reply=E@1");
  enter_loader();
  EXPECT_EQ(frame_reply(0x0000), "E?");
  EXPECT_EQ(frame_reply(0x0000), "?");
}

TEST_F(Kt9LoaderTest, OrdersAtStartComeRightAfterTheSwitch)
{
  start("extra=start,noise=start:2");
  const std::string heard = request_loader(9600);
  scheduler.run_for(10 * pc::k_millisecond);
  // The tool is still at 9600 when they come, so only their count is sure.
  EXPECT_EQ(line.heard_as(k_transfer, line.deliveries.size() - 3), "#~?");
  EXPECT_EQ(line.deliveries.back().byte.format, k_transfer);
}

TEST_F(Kt9LoaderTest, FloodGoesOutBackToBack)
{
  start("flood=start");
  request_loader(9600);
  scheduler.run_for(pc::k_second);
  std::size_t flood = 0;
  for (std::size_t i = 0; i < line.deliveries.size(); ++i) {
    if (line.deliveries[i].byte.format == k_transfer) {
      ++flood;
      if (flood > 1) {
        EXPECT_EQ(line.deliveries[i].at - line.deliveries[i - 1].at, pc::char_time(k_transfer));
      }
    }
  }
  EXPECT_EQ(flood, kt9::k_default_flood_count);
  // Over 1,000 bytes arrive within the 400 ms the tool waits before it reads again.
  EXPECT_LT(static_cast<pc::Nanos>(kt9::k_default_flood_count) * pc::char_time(k_transfer), 400 * pc::k_millisecond);
  EXPECT_EQ(frame_reply(0x0000), "?");
}

TEST_F(Kt9LoaderTest, StallSilencesTheDeviceFromTheOrderedFrame)
{
  start("stall=2");
  enter_loader();
  EXPECT_EQ(frame_reply(0x0000, 0x10), "?");
  EXPECT_EQ(frame_reply(0x0010, 0x20), "");
  EXPECT_EQ(frame_reply(0x0010, 0x20), "");
  EXPECT_EQ(exchange("...", k_transfer), "");
  EXPECT_EQ(loader->mode(), LoaderMode::stalled);
  EXPECT_EQ(loader->memory()[0x0010], 0xFF);
}

// ---- image and log ------------------------------------------------------------

class Kt9LoaderFilesTest : public Kt9LoaderTest
{
protected:
  void SetUp() override
  {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string id = std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
    image = dir / ("kt9_image_" + id + ".bin");
    log = dir / ("kt9_log_" + id + ".txt");
    std::filesystem::remove(image);
    std::filesystem::remove(log);
  }
  void TearDown() override
  {
    std::filesystem::remove(image);
    std::filesystem::remove(log);
  }

  std::string options() const { return "image=" + image.string() + ",log=" + log.string(); }

  static std::string contents(const std::filesystem::path& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path image;
  std::filesystem::path log;
};

TEST_F(Kt9LoaderFilesTest, ImageAfterATransferHoldsTheBlocksAndFFElsewhere)
{
  start(options() + ",reply=E@2");
  enter_loader();
  std::string expected(kt9::k_memory_size, '\xFF');
  for (const std::uint16_t address : std::array<std::uint16_t, 5>{ 0x0000, 0x1230, 0x7FF0, 0x8000, 0xFFF0 }) {
    const auto data = block_of(static_cast<std::uint8_t>(address >> 8));
    std::copy(data.begin(), data.end(), expected.begin() + address);
    // The tool's way: send again until accepted.
    for (int attempt = 0; attempt < 3 && frame_reply(address, static_cast<std::uint8_t>(address >> 8)) != "?";
         ++attempt) {
    }
  }
  EXPECT_FALSE(std::filesystem::exists(image)) << "written at the end, not before";
  exchange("...", k_transfer);
  EXPECT_EQ(contents(image), expected);
  const std::string written_log = contents(log);
  EXPECT_NE(written_log.find("frame 1 000000 accepted reply ?"), std::string::npos) << written_log;
  EXPECT_NE(written_log.find("frame 2 001230 accepted reply E"), std::string::npos) << written_log;
  EXPECT_NE(written_log.find("frame 6 017ff0 accepted reply ?"), std::string::npos) << written_log;
  EXPECT_NE(written_log.find("end of transfer"), std::string::npos) << written_log;
}

TEST_F(Kt9LoaderFilesTest, ShutdownWritesAnUnfinishedTransfer)
{
  start(options());
  enter_loader();
  frame_reply(0x4000, 0x77);
  loader->shutdown();
  const std::string written = contents(image);
  ASSERT_EQ(written.size(), kt9::k_memory_size);
  EXPECT_EQ(static_cast<std::uint8_t>(written[0x4000]), 0x77);
  EXPECT_EQ(static_cast<std::uint8_t>(written[0x3FFF]), 0xFF);
  EXPECT_NE(contents(log).find("frame 1 004000 accepted reply ?"), std::string::npos);
}

TEST_F(Kt9LoaderFilesTest, SilentDeviceLeavesAnEmptyImage)
{
  start(options() + ",rate=none");
  request_loader(9600);
  loader->shutdown();
  EXPECT_EQ(contents(image), std::string(kt9::k_memory_size, '\xFF'));
}

// A file that cannot be written (its directory gone since the set-up) is
// reported once, not again at shutdown.
TEST_F(Kt9LoaderFilesTest, AFileThatCannotBeWrittenIsReportedOnce)
{
  start("image=/nonexistent-dir/kt9.bin");
  enter_loader();
  frame_reply(0x4000, 0x77);
  ::testing::internal::CaptureStderr();
  exchange("...", k_transfer);
  loader->shutdown();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kt9: cannot write /nonexistent-dir/kt9.bin: No such file or directory\n");
}

// A FIFO put where the image goes during the run: the end never waits for a
// reader, and says why the file was not written.
TEST_F(Kt9LoaderFilesTest, AFifoInTheImagesPlaceIsNotWaitedFor)
{
  start(options());
  enter_loader();
  frame_reply(0x4000, 0x77);
  std::filesystem::remove(image);
  ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  loader->shutdown();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kt9: cannot write " + image.string() + ": a FIFO without a reader is there now\n");
  std::filesystem::remove(image);
}

} // namespace
