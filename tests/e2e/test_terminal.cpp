// What a user's terminal receives: every byte the program writes shown as the
// PC's screen shows it, so a device or a file cannot retitle the window, write
// the clipboard, ask the terminal for answers or switch its screen. Redirected,
// the transcript keeps the bytes DOS writes. The simulated loader on COM2,
// the virtual clock.
#include "tests/e2e/hex_file.h"
#include "tests/e2e/run_tool.h"
#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// What a hostile device sends before its reply to the first frame: a window
// title and a clipboard write (OSC ended by BEL), a cursor report request and
// a window resize (CSI), the same as 8-bit C1 controls (CSI 9Bh, OSC 9Dh,
// DCS 90h, ST 9Ch), NUL, DEL and a lone BEL. No '?': the tool would take it
// as the reply.
const std::string k_hostile = std::string("\x1b]0;owned\x07"
                                          "\x1b]52;c;cm0gLXJmIH4=\x07"
                                          "\x1b[6n\x1b[8;5;20t"
                                          "\x9b"
                                          "6n\x9d"
                                          "0;x\x9c\x90q\x9c") +
                              std::string("\0\x7f\x07", 3);

std::string
hex_of(const std::string& bytes)
{
  std::string text;
  char digits[3];
  for (const char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    text += digits;
  }
  return text;
}

// Two blocks at 0000h.
std::string
two_blocks()
{
  std::uint8_t data[32];
  for (std::uint8_t i = 0; i < 32; ++i) {
    data[i] = static_cast<std::uint8_t>(i * 7);
  }
  return e2e::hex_record(0x0000, data, 32) + ":00000001FF\r\n";
}

e2e::RunResult
run(const testing_support::TempDir& dir, const std::string& hex, bool on_terminal, const char* term = "xterm-256color",
    const std::string& device = "kt9:raw=1:" + hex_of(k_hostile))
{
  dir.write("fw.hex", hex);
  e2e::RunOptions options;
  options.argv = { TAVISRO_BINARY, "2", "fw.hex" };
  options.environment = { { "TAVISRO_COM1", "" },  { "TAVISRO_COM2", device },
                          { "TAVISRO_COM3", "" },  { "TAVISRO_COM4", "" },
                          { "TAVISRO_KEYS", "" },  { "TAVISRO_CLOCK", "" },
                          { "TAVISRO_TRACE", "" }, { "TERM", term } };
  options.working_directory = dir.path().string();
  options.on_terminal = on_terminal;
  return e2e::run_tool(options);
}

bool
has_text(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// The terminal's output without the PC's own screen sequences: its colours
// (SGR) and the clear of the screen.
std::string
without_screen_sequences(const std::string& shown)
{
  std::string rest;
  std::size_t i = 0;
  while (i < shown.size()) {
    if (shown.compare(i, 2, "\x1b[") != 0) {
      rest += shown[i++];
      continue;
    }
    std::size_t j = i + 2;
    if (shown.compare(j, 2, "2J") == 0) {
      i = j + 2;
      continue;
    }
    if (j < shown.size() && shown[j] == 'H') {
      i = j + 1;
      continue;
    }
    // ESC [ 0 (; digits)* m
    bool colours = j < shown.size() && shown[j] == '0';
    ++j;
    while (colours && j < shown.size() && shown[j] == ';') {
      const std::size_t digits = shown.find_first_not_of("0123456789", j + 1);
      colours = digits != std::string::npos && digits > j + 1;
      j = digits == std::string::npos ? shown.size() : digits;
    }
    if (colours && j < shown.size() && shown[j] == 'm') {
      i = j + 1;
      continue;
    }
    rest += shown[i++];
  }
  return rest;
}

// Every byte of `text` is printable UTF-8 or one of the controls the BIOS
// acts on; nothing is a C0 control that starts a sequence, and no code point
// is a C1 control.
::testing::AssertionResult
only_glyphs(const std::string& text)
{
  for (std::size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      if ((b < 0x20 || b == 0x7F) && b != '\a' && b != '\b' && b != '\r' && b != '\n') {
        return ::testing::AssertionFailure() << "control byte " << int{ b } << " at " << at;
      }
      ++at;
      continue;
    }
    if (b < 0xC2 || b > 0xEF || at + (b >= 0xE0 ? 2 : 1) >= text.size()) {
      return ::testing::AssertionFailure() << "byte " << int{ b } << " outside UTF-8 at " << at;
    }
    const std::size_t length = b >= 0xE0 ? 3 : 2;
    const unsigned code = length == 2
                            ? ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu)
                            : ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6) |
                                (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
    if (code >= 0x80 && code <= 0x9F) {
      return ::testing::AssertionFailure() << "C1 control U+" << std::hex << code << " at " << at;
    }
    at += length;
  }
  return ::testing::AssertionSuccess();
}

TEST(Terminal, DeviceSequencesAreShownAsTheScreensGlyphs)
{
  const testing_support::TempDir dir;
  const e2e::RunResult result = run(dir, two_blocks(), true);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_NE(result.out.find("download complete!"), std::string::npos) << result.out;
  const std::string shown = without_screen_sequences(result.out);
  EXPECT_TRUE(only_glyphs(shown)) << shown;
  // ESC as "←", the C1 bytes as their letters (9Bh "¢", 9Dh "¥", 90h "É",
  // 9Ch "£"), NUL blank, DEL "⌂"; the BELs ring as the PC's speaker would.
  const std::string glyphs = "←]0;owned\a←]52;c;cm0gLXJmIH4=\a←[6n←[8;5;20t¢6n¥0;x£Éq£ ⌂\a?";
  EXPECT_NE(shown.find(glyphs), std::string::npos) << shown;
}

TEST(Terminal, RedirectedTheTranscriptKeepsTheBytesDosWrites)
{
  const testing_support::TempDir dir;
  const e2e::RunResult result = run(dir, two_blocks(), false);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  // High bytes are code page 437 letters in UTF-8, as every transcript has them.
  const std::string dos_bytes = std::string("\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\x1b[6n\x1b[8;5;20t") +
                                "\xC2\xA2" + "6n" + "\xC2\xA5" + "0;x" + "\xC2\xA3" + "\xC3\x89" + "q" + "\xC2\xA3" +
                                std::string("\0\x7f\x07?", 4);
  EXPECT_NE(result.out.find(dos_bytes), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("\x1b[0;"), std::string::npos) << "no screen colours in a file";
}

// A faulty field of the HEX file is quoted in the message: on a terminal as glyphs.
TEST(Terminal, AFilesControlCharactersAreShownAsGlyphs)
{
  const testing_support::TempDir dir;
  const e2e::RunResult shown = run(dir,
                                   ":020000\x1b"
                                   "c0000FA\r\n:00000001FF\r\n",
                                   true);
  EXPECT_EQ(shown.exit_status, 3);
  EXPECT_NE(shown.out.find("invalid Line 1: invalid Type ←c'"), std::string::npos) << shown.out;
  EXPECT_TRUE(only_glyphs(without_screen_sequences(shown.out))) << shown.out;

  const e2e::RunResult redirected = run(dir,
                                        ":020000\x1b"
                                        "c0000FA\r\n:00000001FF\r\n",
                                        false);
  EXPECT_NE(redirected.out.find("invalid Line 1: invalid Type \x1b"
                                "c'"),
            std::string::npos)
    << redirected.out;
}

// A note on standard error while the progress line is open (the device
// cannot write its image when the end marker comes) starts on a line of its
// own; apart from the transcript it is just its line.
TEST(Terminal, ANoteBelowTheOpenProgressLine)
{
  const testing_support::TempDir dir;
  const e2e::RunResult shown = run(dir, two_blocks(), true, "xterm", "kt9:image=/dev/full");
  EXPECT_EQ(shown.exit_status, 0) << shown.out;
  EXPECT_TRUE(has_text(shown.out, "(000010) ?\r\nkt9: cannot write /dev/full\n")) << shown.out;

  const e2e::RunResult apart = run(dir, two_blocks(), false, "xterm", "kt9:image=/dev/full");
  EXPECT_EQ(apart.err, "kt9: cannot write /dev/full\n");
  EXPECT_TRUE(has_text(apart.out, "(000010) ?\r\r\nKT9 loader done")) << apart.out;
}

// A terminal that takes no escape sequences gets none: no colours, no clear.
class DumbTerminal : public testing::TestWithParam<const char*>
{};

TEST_P(DumbTerminal, GetsNoEscapeSequence)
{
  const testing_support::TempDir dir;
  const e2e::RunResult result = run(dir, two_blocks(), true, GetParam());
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  EXPECT_TRUE(only_glyphs(result.out)) << result.out;
  EXPECT_NE(result.out.find("download complete!"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Term, DumbTerminal, testing::Values("dumb", ""),
                         [](const testing::TestParamInfo<const char*>& term) {
                           return std::string(*term.param == '\0' ? "unset" : term.param);
                         });

} // namespace
