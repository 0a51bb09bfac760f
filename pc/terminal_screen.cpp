#include "pc/terminal_screen.h"

#include "pc/bios_data_area.h"
#include "pc/machine.h"
#include "pc/memory.h"

#include <array>
#include <string_view>

namespace pc {

namespace {

constexpr char k_reset[] = "\x1b[0m";
constexpr char k_clear_and_home[] = "\x1b[2J\x1b[H";

// CGA colour numbers are blue, green, red bits; ANSI's are red, green, blue.
constexpr std::array<int, 8> k_ansi_colour{ 0, 4, 2, 6, 1, 5, 3, 7 };
constexpr int k_ansi_foreground = 30;
constexpr int k_ansi_bright_foreground = 90;
constexpr int k_ansi_background = 40;

// Looking costs the tool no time: the raw bytes, without a machine call.
std::uint16_t
raw_word(const std::uint8_t* memory, FarPtr at)
{
  return static_cast<std::uint16_t>(memory[linear(at)] | (memory[linear(at + 1)] << 8));
}

} // namespace

std::string
sgr_for_attribute(std::uint8_t attribute)
{
  const std::size_t foreground = attribute & 0x07u;
  const bool bright = (attribute & 0x08) != 0;
  const std::size_t background = (attribute >> 4) & 0x07u;
  const int fg_code = (bright ? k_ansi_bright_foreground : k_ansi_foreground) + k_ansi_colour[foreground];
  const int bg_code = k_ansi_background + k_ansi_colour[background];
  return "\x1b[0;" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
}

bool
terminal_takes_sequences(const char* term)
{
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

TerminalScreen::TerminalScreen(Machine& machine, ConsoleSink& terminal)
  : m_machine(machine)
  , m_terminal(terminal)
  , m_video_writes_seen(machine.video_write_count())
{
}

TerminalScreen::~TerminalScreen()
{
  restore();
}

void
TerminalScreen::write(const char* bytes, std::size_t size)
{
  look_at_screen();
  m_terminal.write(bytes, size);
}

void
TerminalScreen::flush()
{
  look_at_screen();
  m_terminal.flush();
}

void
TerminalScreen::restore()
{
  if (m_coloured) {
    m_terminal.write(k_reset, sizeof k_reset - 1);
    m_coloured = false;
  }
  m_terminal.flush();
}

void
TerminalScreen::suspend()
{
  restore();
}

void
TerminalScreen::resume()
{
  if (!m_colours.empty() && !m_coloured) {
    m_terminal.write(m_colours.data(), m_colours.size());
    m_terminal.flush();
    m_coloured = true;
  }
}

void
TerminalScreen::look_at_screen()
{
  const std::uint64_t writes = m_machine.video_write_count();
  if (writes == m_video_writes_seen) {
    return;
  }
  m_video_writes_seen = writes;

  const MachineSetup& setup = m_machine.setup();
  const bool colour = setup.video == VideoAdapter::colour || setup.video == VideoAdapter::colour_no_state;
  const std::uint32_t video = colour ? k_colour_video_start : k_mono_video_start;
  const std::uint8_t* memory = m_machine.memory();
  const std::uint16_t page_offset = raw_word(memory, bda::at(bda::k_page_offset));
  const std::uint32_t cells = std::uint32_t{ setup.screen_columns } * setup.screen_rows;
  if (cells == 0) {
    return;
  }

  // Cells wrap within the adapter's segment, as the tool's writes do.
  const FarPtr page = far(static_cast<std::uint16_t>(video >> 4), page_offset);
  const std::uint16_t first = raw_word(memory, page);
  for (std::uint32_t i = 1; i < cells; ++i) {
    if (raw_word(memory, page + static_cast<std::uint16_t>(2 * i)) != first) {
      return;
    }
  }
  const std::string colours = sgr_for_attribute(static_cast<std::uint8_t>(first >> 8));
  m_colours = colours;
  m_terminal.write(colours.data(), colours.size());
  m_terminal.write(k_clear_and_home, sizeof k_clear_and_home - 1);
  m_coloured = true;
}

} // namespace pc
