// The console streams: text mode line ends and code page 437 shown as UTF-8.
#include "pc/console_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

struct RenderCase
{
  const char* name;
  std::string written;
  std::string shown;
};

void
PrintTo(const RenderCase& c, std::ostream* os)
{
  *os << c.name;
}

class ConsoleStreamRenders : public testing::TestWithParam<RenderCase>
{};

TEST_P(ConsoleStreamRenders, AsTheHostShowsIt)
{
  pc::StringSink sink;
  pc::ConsoleStream stream(sink);
  stream.write(GetParam().written.data(), GetParam().written.size());
  EXPECT_EQ(sink.text, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
  TextModeCp437, ConsoleStreamRenders,
  testing::Values(
    RenderCase{ "plain_text", "Tavisro", "Tavisro" }, RenderCase{ "lf_becomes_cr_lf", "a\nb\n", "a\r\nb\r\n" },
    RenderCase{ "cr_stays_alone", "a\rb", "a\rb" }, RenderCase{ "cr_lf_written_gives_cr_cr_lf", "a\r\n", "a\r\r\n" },
    RenderCase{ "u_umlaut_of_ueber",
                "\x81"
                "ber",
                "\xC3\xBC"
                "ber" },
    RenderCase{ "control_bytes_pass", std::string("\x07\x08\x1B\x7F\0", 5), std::string("\x07\x08\x1B\x7F\0", 5) },
    RenderCase{ "first_high_byte", "\x80", "\xC3\x87" }, RenderCase{ "cent_sign", "\x9B", "\xC2\xA2" },
    RenderCase{ "peseta_three_bytes", "\x9E", "\xE2\x82\xA7" }, RenderCase{ "light_shade", "\xB0", "\xE2\x96\x91" },
    RenderCase{ "full_block", "\xDB", "\xE2\x96\x88" }, RenderCase{ "sharp_s", "\xE1", "\xC3\x9F" },
    RenderCase{ "black_square", "\xFE", "\xE2\x96\xA0" }, RenderCase{ "no_break_space", "\xFF", "\xC2\xA0" }),
  [](const testing::TestParamInfo<RenderCase>& case_info) { return std::string(case_info.param.name); });

TEST(Cp437, EveryHighByteIsOneCharacterOfValidUtf8)
{
  for (int c = 0x80; c <= 0xFF; ++c) {
    const std::string s = pc::cp437_to_utf8(static_cast<std::uint8_t>(c));
    ASSERT_GE(s.size(), 2u) << std::hex << c;
    ASSERT_LE(s.size(), 3u) << std::hex << c;
    const auto lead = static_cast<unsigned char>(s[0]);
    EXPECT_EQ(lead >= 0xE0 ? 3u : 2u, s.size()) << std::hex << c;
    for (std::size_t i = 1; i < s.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(s[i]) & 0xC0, 0x80) << std::hex << c;
    }
  }
}

// A pipe read back after the sink has written into it.
class FdSinkTest : public testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(::pipe(m_fds), 0); }
  void TearDown() override
  {
    ::close(m_fds[0]);
    if (m_fds[1] >= 0) {
      ::close(m_fds[1]);
    }
  }
  std::string drain()
  {
    ::close(m_fds[1]);
    m_fds[1] = -1;
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(m_fds[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  int m_fds[2] = { -1, -1 };
};

TEST_F(FdSinkTest, BufferedSinkWritesOnFlush)
{
  pc::FdSink sink(m_fds[1], false);
  sink.write("ab", 2);
  sink.flush();
  sink.write("c", 1);
  sink.flush();
  EXPECT_EQ(drain(), "abc");
}

TEST_F(FdSinkTest, UnbufferedSinkWritesAtOnce)
{
  pc::FdSink sink(m_fds[1], true);
  sink.write("now", 3);
  ::close(m_fds[1]);
  m_fds[1] = -1;
  char buffer[8] = {};
  EXPECT_EQ(::read(m_fds[0], buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "now");
}

TEST_F(FdSinkTest, DestructionWritesWhatIsLeft)
{
  {
    pc::FdSink sink(m_fds[1], false);
    pc::ConsoleStream stream(sink);
    stream.write("bye\n", 4);
  }
  EXPECT_EQ(drain(), "bye\r\n");
}

} // namespace
