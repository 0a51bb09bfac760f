// The console streams: text mode line ends and code page 437 shown as UTF-8.
#include "pc/console_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Each case holds the bytes written to the stream and the exact text the sink must end up holding.
// The name labels the generated test.
struct RenderCase
{
  const char* name;
  std::string written;
  std::string shown;
};

// gtest calls this PrintTo, so a failing case prints by its name instead of by its raw bytes.
void
PrintTo(const RenderCase& c, std::ostream* os)
{
  *os << c.name;
}

class ConsoleStreamRenders : public testing::TestWithParam<RenderCase>
{};

// With screen unset the stream renders as for a file. LF becomes CR LF, CP437 high bytes become
// UTF-8, and control bytes pass through unchanged.
TEST_P(ConsoleStreamRenders, AsTheHostShowsIt)
{
  pc::StringSink sink;
  pc::ConsoleStream stream(sink);
  stream.write(GetParam().written.data(), GetParam().written.size());
  EXPECT_EQ(sink.text, GetParam().shown);
}

// Every LF gets its own CR, even one that follows a CR already written, so CR LF comes out as CR
// CR LF. Each generated test takes the case's name field as its name.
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

// On a terminal the bytes are shown as the PC's screen shows them: nothing a
// device or a file sends reaches the terminal as a control (ESC, C1, DEL).
class ScreenShows : public testing::TestWithParam<RenderCase>
{};

// With sink.screen set, the stream also turns control bytes into glyphs.
TEST_P(ScreenShows, AsThePcsScreen)
{
  pc::StringSink sink;
  sink.screen = true;
  pc::ConsoleStream stream(sink);
  stream.write(GetParam().written.data(), GetParam().written.size());
  EXPECT_EQ(sink.text, GetParam().shown);
}

// Tabs expand to the next multiple of 8 columns. After "ab", a tab gives 6 spaces and after CR it
// gives 8. In "abc\b\t", the backspace leaves column 2, so the tab gives 6 spaces.
INSTANTIATE_TEST_SUITE_P(
  Glyphs, ScreenShows,
  testing::Values(RenderCase{ "osc_title_becomes_glyphs", "\x1b]0;owned\x07", "\u2190]0;owned\x07" },
                  RenderCase{ "csi_becomes_glyphs", "\x1b[6n\x1b[?1049h", "\u2190[6n\u2190[?1049h" },
                  RenderCase{ "c1_bytes_are_letters", "\x9b\x9d\x90\x9c", "\u00a2\u00a5\u00c9\u00a3" },
                  RenderCase{ "nul_is_blank", std::string("a\0b", 3), "a b" },
                  RenderCase{ "del_is_house", "\x7f", "\u2302" },
                  RenderCase{ "smiley_and_arrows", "\x01\x1a\x1b", "\u263a\u2192\u2190" },
                  RenderCase{ "bios_acts_on_bel_bs_cr_lf", "a\x07\x08\rb\n", "a\x07\x08\rb\r\n" },
                  RenderCase{ "dos_expands_tab", "ab\tc\r\td", "ab      c\r        d" },
                  RenderCase{ "tab_after_backspace", "abc\b\tx", "abc\b      x" },
                  RenderCase{ "vt_ff_so_si_are_glyphs", "\x0b\x0c\x0e\x0f", "\u2642\u2640\u266b\u263c" },
                  RenderCase{ "high_bytes_as_in_a_file", "\x81\xdb", "\xC3\xBC\xE2\x96\x88" }),
  [](const testing::TestParamInfo<RenderCase>& case_info) { return std::string(case_info.param.name); });

// Writes all 256 byte values and walks the output as UTF-8. Any control byte left must be one of
// BEL, BS, LF or CR.
TEST(ScreenShows, NoByteOfTheOutputIsAControlTheBiosDoesNotActOn)
{
  pc::StringSink sink;
  sink.screen = true;
  pc::ConsoleStream stream(sink);
  for (int c = 0; c <= 0xFF; ++c) {
    stream.putc(static_cast<std::uint8_t>(c));
  }
  const std::string acted_on = "\x07\x08\x0a\x0d";
  std::size_t at = 0;
  while (at < sink.text.size()) {
    const auto b = static_cast<unsigned char>(sink.text[at]);
    // Bytes below 20h and 7Fh are controls. Each one found must be one of the four that the BIOS
    // acts on.
    if (b < 0x20 || b == 0x7F) {
      EXPECT_NE(acted_on.find(static_cast<char>(b)), std::string::npos) << "control " << int{ b } << " at " << at;
      ++at;
      continue;
    }
    // UTF-8: a lead byte and its continuation bytes; a C1 byte never stands alone.
    const std::size_t length = b < 0x80 ? 1 : b >= 0xE0 ? 3 : 2;
    // 80h to C1h can never lead a sequence. Such a byte here would be a stray continuation byte or
    // a C1 control reaching the terminal.
    ASSERT_TRUE(b < 0x80 || b >= 0xC2) << "a lone byte " << int{ b } << " at " << at;
    for (std::size_t i = 1; i < length; ++i) {
      // Each continuation byte has 10 as its top two bits.
      ASSERT_EQ(static_cast<unsigned char>(sink.text[at + i]) & 0xC0, 0x80) << at;
    }
    at += length;
  }
}

// line_open turns true after text with no line end, such as a progress line that starts with CR.
// line_ended_elsewhere clears it, and writing an LF closes the line.
TEST(ConsoleStream, KnowsWhetherALineIsOpen)
{
  pc::StringSink sink;
  pc::ConsoleStream stream(sink);
  EXPECT_FALSE(stream.line_open());
  stream.write("\r  5%", 5);
  EXPECT_TRUE(stream.line_open());
  stream.line_ended_elsewhere();
  EXPECT_FALSE(stream.line_open());
  stream.write("x\n", 2);
  EXPECT_FALSE(stream.line_open());
}

TEST(Cp437, EveryHighByteIsOneCharacterOfValidUtf8)
{
  // Every byte from 80h to FFh must become one character of two or three bytes, with the length
  // matching its lead byte.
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
  // Each test gets a fresh pipe. m_fds[0] is the end read back and m_fds[1] is the end the sink
  // writes to.
  void SetUp() override { ASSERT_EQ(::pipe(m_fds), 0); }
  void TearDown() override
  {
    ::close(m_fds[0]);
    // drain and some tests close the write end themselves and set it to -1, so TearDown closes it
    // only if it is still open.
    if (m_fds[1] >= 0) {
      ::close(m_fds[1]);
    }
  }
  // The write end is closed first so that read returns 0 at the end of the data. Without that, the
  // loop would block on the empty pipe.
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
  // false makes the sink buffered, and the two flushes deliver "ab" and then "c" in that order.
  pc::FdSink sink(m_fds[1], false);
  sink.write("ab", 2);
  sink.flush();
  sink.write("c", 1);
  sink.flush();
  EXPECT_EQ(drain(), "abc");
}

TEST_F(FdSinkTest, UnbufferedSinkWritesAtOnce)
{
  // Unbuffered, the bytes are in the pipe right after the write, with no flush.
  pc::FdSink sink(m_fds[1], true);
  sink.write("now", 3);
  ::close(m_fds[1]);
  m_fds[1] = -1;
  // The zeroed 8-byte buffer lets the 3 bytes read back compare as a terminated string.
  char buffer[8] = {};
  EXPECT_EQ(::read(m_fds[0], buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "now");
}

// 2>&1 makes two descriptors of one file: their lines interleave.
TEST_F(FdSinkTest, KnowsWhenTwoDescriptorsAreOnePlace)
{
  // dup gives a second descriptor of the same pipe, as 2>&1 does. The pipe named other is a
  // separate place.
  const int copy = ::dup(m_fds[1]);
  int other[2];
  ASSERT_EQ(::pipe(other), 0);
  {
    const pc::FdSink out(m_fds[1], false);
    const pc::FdSink err(copy, true);
    const pc::FdSink elsewhere(other[1], true);
    pc::StringSink string;
    EXPECT_TRUE(out.same_place_as(err));
    EXPECT_FALSE(out.same_place_as(elsewhere));
    // A string sink never shares a place with a descriptor sink.
    EXPECT_FALSE(out.same_place_as(string));
    EXPECT_FALSE(out.is_screen());
  }
  ::close(copy);
  ::close(other[0]);
  ::close(other[1]);
}

// The buffered sink is never flushed here. The stream is destroyed first, and then the sink's
// destructor writes the pending bytes, with the LF already turned into CR LF.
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
