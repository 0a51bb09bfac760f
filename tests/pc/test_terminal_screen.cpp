// The PC's screen on a host terminal: a clear of video memory shows as a
// coloured terminal clear ahead of the transcript.
#include "pc/terminal_screen.h"

#include "pc/console_stream.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using testing_support::TestMachine;

// Word the screen reads as the active page's byte offset into video memory; LooksAtTheActivePage
// stores 1000h here, so the page compared starts at B800:1000 instead of B800:0000.
constexpr pc::FarPtr k_page_offset = pc::far(0x0040, 0x004E);
constexpr pc::FarPtr k_colour_memory = pc::far(0xB800, 0x0000);
constexpr pc::FarPtr k_mono_memory = pc::far(0xB000, 0x0000);
// One 80 by 25 page is 2000 cells of one word each, with the character in the low byte and the
// attribute in the high byte, so 1E20h is a space in attribute 1Eh.
constexpr std::uint16_t k_cells = 80 * 25;
// Erase the display, then home the cursor; the screen sends this after the colour whenever it sees
// a newly cleared page.
const std::string k_clear = "\x1b[2J\x1b[H";
// SGR 0 resets the terminal's colours. The screen sends it once, on restore or when it is
// destroyed, after it has set a colour.
const std::string k_reset = "\x1b[0m";

void
fill(pc::FarPtr at, std::uint16_t count, std::uint16_t value)
{
  // Writes `count` words upward from `at`, two bytes per cell; for k_cells the last offset added
  // is 2 * 1999 = 3998.
  for (std::uint16_t i = 0; i < count; ++i) {
    pc::pokew(at + static_cast<std::uint16_t>(2 * i), value);
  }
}

// A terminal in front of a PC, the terminal's bytes kept in a string.
class Terminal
{
public:
  explicit Terminal(pc::VideoAdapter adapter = pc::VideoAdapter::colour)
    : pc(TestMachine::setup_with_video(adapter))
  {
  }

  // Each write first lets the screen compare video memory and put a clear ahead of the text.
  void print(const std::string& text) { screen.write(text.data(), text.size()); }

  TestMachine pc;
  pc::StringSink shown;
  // Declared after `pc` and `shown`, so it is built after them and destroyed before them; its
  // destructor still writes the colour reset into `shown`.
  pc::TerminalScreen screen{ pc.machine, shown };
};

struct SgrCase
{
  std::uint8_t attribute;
  const char* sgr;
};

class SgrForAttribute : public testing::TestWithParam<SgrCase>
{};

TEST_P(SgrForAttribute, MapsTheCgaPalette)
{
  EXPECT_EQ(pc::sgr_for_attribute(GetParam().attribute), GetParam().sgr);
}

// The low nibble picks the foreground, with the bright values 8 to Fh giving 90 to 97. Bits 4 to 6
// pick the background, 40 to 47, and bit 7 is dropped. So 1Eh gives 93 on 44, and FFh gives 97 on
// 47.
INSTANTIATE_TEST_SUITE_P(Attributes, SgrForAttribute,
                         testing::Values(SgrCase{ 0x1E, "\x1b[0;93;44m" }, // yellow on blue
                                         SgrCase{ 0x1B, "\x1b[0;96;44m" }, SgrCase{ 0x5F, "\x1b[0;97;45m" },
                                         SgrCase{ 0x4E, "\x1b[0;93;41m" },
                                         SgrCase{ 0x9E, "\x1b[0;93;44m" }, // blink bit ignored
                                         SgrCase{ 0x07, "\x1b[0;37;40m" }, SgrCase{ 0x0F, "\x1b[0;97;40m" },
                                         SgrCase{ 0x70, "\x1b[0;30;47m" }, SgrCase{ 0x01, "\x1b[0;34;40m" },
                                         SgrCase{ 0x06, "\x1b[0;33;40m" }, // brown
                                         SgrCase{ 0x2A, "\x1b[0;92;42m" }, SgrCase{ 0x3C, "\x1b[0;91;46m" },
                                         SgrCase{ 0x08, "\x1b[0;90;40m" }, SgrCase{ 0xFF, "\x1b[0;97;47m" }));

TEST(TerminalScreen, PassesTheTranscriptAloneWhileVideoMemoryIsUntouched)
{
  Terminal terminal;
  terminal.print("Usage/Aufruf");
  // No colour was ever sent, so restore adds no reset either.
  terminal.screen.restore();
  EXPECT_EQ(terminal.shown.text, "Usage/Aufruf");
}

TEST(TerminalScreen, ShowsAClearedPageInItsColoursOnce)
{
  Terminal terminal;
  fill(k_colour_memory, k_cells, 0x1E20);
  terminal.print("Tavisro");
  // The second print finds the same page and sends nothing before " 1.1".
  terminal.print(" 1.1");
  EXPECT_EQ(terminal.shown.text, "\x1b[0;93;44m" + k_clear + "Tavisro 1.1");
}

TEST(TerminalScreen, ShowsEveryNewClear)
{
  Terminal terminal;
  fill(k_colour_memory, k_cells, 0x1E20);
  terminal.print("a");
  fill(k_colour_memory, k_cells, 0x0720);
  terminal.print("b");
  EXPECT_EQ(terminal.shown.text, "\x1b[0;93;44m" + k_clear + "a" + "\x1b[0;37;40m" + k_clear + "b");
}

TEST(TerminalScreen, IgnoresAPageThatIsNotUniform)
{
  // The odd cell is tried at the first, a middle and the last cell, so both ends of the comparison
  // are covered.
  for (const std::uint16_t odd_cell : { std::uint16_t{ 0 }, std::uint16_t{ 1000 }, std::uint16_t{ k_cells - 1 } }) {
    SCOPED_TRACE(odd_cell);
    Terminal terminal;
    fill(k_colour_memory, k_cells, 0x1E20);
    pc::pokew(k_colour_memory + static_cast<std::uint16_t>(2 * odd_cell), 0x1E41);
    terminal.print("x");
    EXPECT_EQ(terminal.shown.text, "x");
  }
}

TEST(TerminalScreen, LooksAtTheActivePage)
{
  Terminal terminal;
  fill(k_colour_memory, k_cells, 0x0720);
  // The stray 'A' makes page 0 non-uniform, so a clear can only come from the page at 1000h, whose
  // 4Eh gives yellow on red.
  pc::pokew(k_colour_memory, 0x0741);
  pc::pokew(k_page_offset, 0x1000);
  fill(k_colour_memory + 0x1000, k_cells, 0x4E20);
  terminal.print("x");
  EXPECT_EQ(terminal.shown.text, "\x1b[0;93;41m" + k_clear + "x");
}

TEST(TerminalScreen, LooksAtMonochromeMemoryOnAMonochromeAdapter)
{
  Terminal terminal(pc::VideoAdapter::mono);
  fill(k_mono_memory, k_cells, 0x0720);
  terminal.print("x");
  EXPECT_EQ(terminal.shown.text, "\x1b[0;37;40m" + k_clear + "x");
}

TEST(TerminalScreen, ShowsAClearAlsoWhenOnlyFlushed)
{
  Terminal terminal;
  fill(k_colour_memory, k_cells, 0x1E20);
  // Flush alone runs the check, so the clear goes out with no text after it.
  terminal.screen.flush();
  EXPECT_EQ(terminal.shown.text, "\x1b[0;93;44m" + k_clear);
}

TEST(TerminalScreen, RestoreResetsTheColoursOnce)
{
  Terminal terminal;
  fill(k_colour_memory, k_cells, 0x1E20);
  terminal.print("x");
  terminal.screen.restore();
  // The second restore finds nothing left to reset.
  terminal.screen.restore();
  EXPECT_EQ(terminal.shown.text, "\x1b[0;93;44m" + k_clear + "x" + k_reset);
}

TEST(TerminalScreen, ResetsTheColoursWhenItGoes)
{
  TestMachine pc;
  pc::StringSink shown;
  {
    pc::TerminalScreen screen(pc.machine, shown);
    fill(k_colour_memory, k_cells, 0x1E20);
    screen.write("x", 1);
  }
  EXPECT_EQ(shown.text, "\x1b[0;93;44m" + k_clear + "x" + k_reset);
}

// The machine's console stream through the terminal, as the tool writes it.
TEST(TerminalScreen, CarriesTheConsoleStream)
{
  TestMachine pc;
  pc::StringSink shown;
  pc::TerminalScreen screen(pc.machine, shown);
  pc.machine.set_console_sinks(screen, pc.err);
  fill(k_colour_memory, k_cells, 0x1E20);
  pc::con_printf("fertig!\n");
  // The newline reaches the terminal as CR LF.
  EXPECT_EQ(shown.text, "\x1b[0;93;44m" + k_clear + "fertig!\r\n");
  pc.machine.set_console_sinks(pc.out, pc.err); // the screen goes before the PC, which flushes at its end
}

} // namespace
