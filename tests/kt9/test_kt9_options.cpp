#include "kt9/kt9_factory.h"
#include "kt9/kt9_options.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using kt9::Kt9Options;
using kt9::LoadReply;

Kt9Options
parsed(std::string_view text)
{
  Kt9Options options;
  std::string error;
  EXPECT_TRUE(kt9::parse_kt9_options(text, options, error)) << text << ": " << error;
  return options;
}

TEST(Kt9Options, EmptyTextGivesTheDefaults)
{
  const Kt9Options options = parsed("");
  EXPECT_EQ(options.home_rate, 9600u);
  EXPECT_EQ(options.turnaround, 200 * pc::k_microsecond);
  EXPECT_TRUE(options.forced_replies.empty());
  EXPECT_TRUE(options.stray.empty());
  EXPECT_FALSE(options.stall_from);
  EXPECT_EQ(options.load, LoadReply::whole);
}

TEST(Kt9Options, ReadsEveryOrder)
{
  const Kt9Options options =
    parsed("rate=19200,turnaround=3ms,reply=E@3,reply=b@5,noise=2,noise=4:7,flood=start,flood=9:2000,"
           "extra=start,extra=6,stall=10,image=/tmp/x.bin,log=/tmp/x.log");
  EXPECT_EQ(options.home_rate, 19200u);
  EXPECT_EQ(options.turnaround, 3 * pc::k_millisecond);
  EXPECT_EQ(options.forced_replies, (std::map<kt9::FaultPoint, std::uint8_t>{ { 3, 'E' }, { 5, 'b' } }));
  ASSERT_EQ(options.stray.size(), 4u);
  EXPECT_EQ(options.stray[0].at, 2u);
  EXPECT_EQ(options.stray[0].count, kt9::k_default_noise_count);
  EXPECT_EQ(options.stray[1].count, 7u);
  EXPECT_EQ(options.stray[2].at, kt9::k_at_start);
  EXPECT_EQ(options.stray[2].count, kt9::k_default_flood_count);
  EXPECT_EQ(options.stray[3].count, 2000u);
  EXPECT_EQ(options.extra_accepts, (std::vector<kt9::FaultPoint>{ kt9::k_at_start, 6 }));
  EXPECT_EQ(options.stall_from, 10u);
  EXPECT_EQ(options.image_path, "/tmp/x.bin");
  EXPECT_EQ(options.log_path, "/tmp/x.log");
}

TEST(Kt9Options, RawBytesAreSpelledInHex)
{
  const Kt9Options options = parsed("raw=3:1b5D00ff,raw=start:07");
  ASSERT_EQ(options.stray.size(), 2u);
  EXPECT_EQ(options.stray[0].at, 3u);
  EXPECT_EQ(options.stray[0].bytes, std::string("\x1b\x5d\x00\xff", 4));
  EXPECT_EQ(options.stray[0].count, 4u);
  EXPECT_EQ(options.stray[1].at, kt9::k_at_start);
  EXPECT_EQ(options.stray[1].bytes, "\x07");
  EXPECT_EQ(parsed("raw=1:" + std::string(512, 'a')).stray[0].bytes, std::string(256, '\xaa'));
}

TEST(Kt9Options, LoadReplyKinds)
{
  EXPECT_FALSE(parsed("rate=none").home_rate);
  EXPECT_EQ(parsed("load=zero").load, LoadReply::after_zero);
  EXPECT_EQ(parsed("load=split").split_pause, kt9::k_default_split_pause);
  EXPECT_EQ(parsed("load=split:120ms").split_pause, 120 * pc::k_millisecond);
  EXPECT_EQ(parsed("load=late").late_count, 200u);
  EXPECT_EQ(parsed("load=late:250").late_count, 250u);
  EXPECT_EQ(parsed("load=late,load=whole").load, LoadReply::whole);
  EXPECT_EQ(parsed("rate=57600").home_rate, 57600u); // not a trial rate: the tool never finds it
}

TEST(Kt9Options, BadOptionsAreNamedInTheMessage)
{
  const std::string bad[] = {
    "rate=9601",
    "rate=0",
    "rate=fast",
    "rate=230400",
    "turnaround=200",
    "turnaround=2min",
    "reply=E@0",
    "reply=?@2",
    "reply=E@start",
    "reply=E",
    "reply=E@2x",
    "noise=0",
    "noise=2:0",
    "noise=2:",
    "flood=soon",
    "raw=2",
    "raw=2:",
    "raw=2:1",
    "raw=2:1g",
    "raw=2:+1",
    "raw=0:41",
    "extra=-1",
    "stall=start",
    "stall=0",
    "load=fast",
    "load=zero:1",
    "load=split:5",
    "colour=red",
    "rate",
    "rate=",
    "image=",
    "turnaround=-5us",
    "stall=99999999999",
    // Counts and pauses beyond any use: they would reserve gigabytes or overflow the clock.
    "flood=1:4294967295",
    "noise=2:100001",
    "load=late:100001",
    "raw=1:" + std::string(514, '0'),
    "turnaround=3601s",
    "load=split:4294967295s",
    "turnaround=3600001ms",
  };
  for (const std::string& text : bad) {
    Kt9Options options;
    std::string error;
    EXPECT_FALSE(kt9::parse_kt9_options(text, options, error)) << text;
    EXPECT_NE(error.find(text), std::string::npos) << text << " -> " << error;
  }
}

TEST(Kt9Options, TheItemInErrorIsNamedAmongOthers)
{
  Kt9Options options;
  std::string error;
  EXPECT_FALSE(kt9::parse_kt9_options("rate=9600,stall=x,image=/tmp/a", options, error));
  EXPECT_NE(error.find("'stall=x'"), std::string::npos) << error;
}

TEST(Kt9Options, ListSeparatorsMustSeparate)
{
  for (const char* text : { ",rate=9600", "rate=9600,", "rate=9600,,stall=3" }) {
    Kt9Options options;
    std::string error;
    EXPECT_FALSE(kt9::parse_kt9_options(text, options, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Kt9Options, SameFrameCannotHaveTwoReplies)
{
  Kt9Options options;
  std::string error;
  EXPECT_FALSE(kt9::parse_kt9_options("reply=E@3,reply=b@3", options, error));
  EXPECT_NE(error.find("reply=b@3"), std::string::npos) << error;
}

TEST(Kt9Factory, BuildsAPeerOrExplains)
{
  std::string error;
  EXPECT_NE(kt9::make_kt9_loader("", error), nullptr);
  EXPECT_NE(kt9::make_kt9_loader("rate=19200,reply=E@3", error), nullptr);
  EXPECT_EQ(kt9::make_kt9_loader("rate=19200,bogus=1", error), nullptr);
  EXPECT_NE(error.find("bogus=1"), std::string::npos) << error;
}

TEST(Kt9Options, TheLargestCountsAndPausesAreAccepted)
{
  const Kt9Options options = parsed("flood=1:100000,turnaround=3600s,load=late:100000");
  EXPECT_EQ(options.stray[0].count, 100000u);
  EXPECT_EQ(options.turnaround, 3600 * pc::k_second);
}

// The files are looked at, not touched: a path that cannot be written is found
// before the run, and the log cannot take the image's place.
TEST(Kt9Options, ImageAndLogPathsAreCheckedBeforeTheRun)
{
  std::string error;
  EXPECT_TRUE(kt9::check_kt9_outputs(parsed("image=" + ::testing::TempDir() + "kt9_check.bin"), error)) << error;
  EXPECT_FALSE(kt9::check_kt9_outputs(parsed("image=/nonexistent-dir/kt9.bin"), error));
  EXPECT_EQ(error, "kt9 option 'image=/nonexistent-dir/kt9.bin': cannot be created (No such file or directory)");
  EXPECT_FALSE(kt9::check_kt9_outputs(parsed("log=/"), error));
  EXPECT_EQ(error, "kt9 option 'log=/': is a directory");
  EXPECT_FALSE(kt9::check_kt9_outputs(parsed("image=/tmp/same.bin,log=/tmp/same.bin"), error));
  EXPECT_NE(error.find("log=/tmp/same.bin"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(::testing::TempDir() + "kt9_check.bin")) << "nothing is created";
  EXPECT_TRUE(kt9::check_kt9_loader("rate=19200", error));
  EXPECT_FALSE(kt9::check_kt9_loader("image=/nonexistent-dir/x", error));
}

// Files the device must not write: one file for both, whatever the spelling;
// the file the tool reads; a link to nothing, whose target lands elsewhere.
TEST(Kt9Options, OutputsThatWouldDestroySomethingAreRefused)
{
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "kt9_outputs";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "sub");
  const std::string hex = (dir / "fw.hex").string();
  std::FILE* file = std::fopen(hex.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  std::filesystem::create_symlink(dir / "fw.hex", dir / "link.hex");
  std::filesystem::create_symlink(dir / "missing" / "x.bin", dir / "dangling.bin");
  const std::string d = dir.string();
  struct Case
  {
    std::string options;
    bool accepted;
  };
  const Case cases[] = {
    { "image=" + d + "/a.bin,log=" + d + "/a.log", true },
    { "image=" + d + "/a.bin,log=" + d + "/sub/../a.bin", false },
    { "image=" + hex, false },
    { "log=" + d + "/./link.hex", false },
    { "image=" + d + "/dangling.bin", false },
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(kt9::check_kt9_outputs(parsed(c.options), error, { hex }), c.accepted) << c.options << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(kt9::check_kt9_outputs(parsed("image=" + hex), error, { hex }));
  EXPECT_EQ(error, "kt9 option 'image=" + hex + "': is the file the tool reads; it would be overwritten");
  EXPECT_EQ(std::filesystem::file_size(hex), 0u);
  std::filesystem::remove_all(dir);
}

} // namespace
