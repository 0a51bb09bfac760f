#include "console/screen.h"

#include "platform/program_layout.h"
#include "platform/runtime.h"

#include <array>

namespace console {

namespace {

constexpr std::uint8_t k_video_bios = 0x10;
constexpr std::uint8_t k_set_cursor = 0x02;
constexpr std::uint8_t k_get_cursor = 0x03;
constexpr std::uint8_t k_select_page = 0x05;
constexpr std::uint8_t k_state_information = 0x1B;

// The video BIOS's state table: where the tool hands it a buffer, and the
// fields it reads.
const pc::FarPtr k_state_buffer = pc::far(pc::layout::console_data_segment(), 0x0000);
constexpr std::uint16_t k_state_buffer_size = 64;
static_assert(k_state_buffer_size <= pc::layout::k_console_data_size);
constexpr std::uint16_t k_state_columns = 0x05; // word
constexpr std::uint16_t k_state_rows = 0x22;    // byte
static_assert(k_state_rows < k_state_buffer_size);

constexpr pc::FarPtr k_bios_columns = pc::far(0x0040, 0x004A);
constexpr pc::FarPtr k_bios_page_size = pc::far(0x0040, 0x004C);
constexpr pc::FarPtr k_bios_page_offset = pc::far(0x0040, 0x004E);

constexpr pc::FarPtr k_colour_memory = pc::far(0xB800, 0x0000);
constexpr pc::FarPtr k_mono_memory = pc::far(0xB000, 0x0000);
constexpr std::uint8_t k_probe_value = 0x55;

constexpr std::uint16_t k_fallback_rows = 25;
constexpr std::uint16_t k_fallback_cols = 80;
constexpr std::uint16_t k_max_rows = 99;

constexpr std::uint16_t k_cell_bytes = 2;
constexpr std::uint8_t k_space = 0x20;

using Attributes = std::array<std::uint8_t, k_attribute_count>;
constexpr Attributes k_mono_attributes{ 0x07, 0x0F, 0x70, 0x01, 0x87 };
constexpr Attributes k_colour_attributes{ 0x1E, 0x1B, 0x5F, 0x4E, 0x9E };

std::uint16_t g_screen_rows = 0;
std::uint16_t g_screen_cols = 0;
pc::FarPtr g_video_base{};
std::uint16_t g_video_page = 0;
Attributes g_screen_attributes = k_mono_attributes;

constexpr std::uint16_t
high_byte(std::uint16_t value)
{
  return static_cast<std::uint16_t>((value & 0xFFu) << 8);
}

constexpr std::uint16_t
cleared_cell(std::uint16_t attr)
{
  return static_cast<std::uint16_t>(high_byte(attr) | k_space);
}

void
fill_cells(pc::FarPtr cell, std::uint16_t count, std::uint16_t value)
{
  for (std::uint16_t i = 0; i < count; ++i) {
    pc::pokew(cell, value);
    cell = cell + k_cell_bytes;
  }
}

void
measure_from_bios_data()
{
  g_screen_cols = pc::peekw(k_bios_columns);
  const std::uint16_t row_bytes = static_cast<std::uint16_t>(g_screen_cols * k_cell_bytes);
  // A column count of 0 (or 8000h, doubled to 0) would divide by zero; no text
  // mode has one, so it is taken as an unusable measurement like 0 rows.
  g_screen_rows =
    row_bytes == 0 ? std::uint16_t{ 0 } : static_cast<std::uint16_t>(pc::peekw(k_bios_page_size) / row_bytes);
  if (g_screen_rows == 0 || g_screen_rows > k_max_rows) {
    g_screen_rows = k_fallback_rows;
    g_screen_cols = k_fallback_cols;
  }
}

} // namespace

std::uint16_t
scr_init()
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_state_information << 8);
  regs.bx = 0;
  regs.es = k_state_buffer.segment;
  regs.di = k_state_buffer.offset;
  pc::int86(k_video_bios, regs);
  if (regs.al() == k_state_information) {
    // Taken as the BIOS reports them, without a range check.
    g_screen_cols = pc::peekw(k_state_buffer + k_state_columns);
    g_screen_rows = pc::peekb(k_state_buffer + k_state_rows);
  } else {
    measure_from_bios_data();
  }

  g_video_base = k_colour_memory;
  const std::uint8_t noted = pc::peekb(g_video_base);
  pc::pokeb(g_video_base, k_probe_value);
  if (pc::peekb(g_video_base) != k_probe_value) {
    g_video_base = k_mono_memory;
    return 0;
  }
  pc::pokeb(g_video_base, noted);
  g_screen_attributes = k_colour_attributes;
  return 1;
}

void
scr_clear(std::uint16_t attr)
{
  if (g_video_base == pc::FarPtr{}) {
    scr_init();
  }
  const pc::FarPtr start = g_video_base + pc::peekw(k_bios_page_offset);
  fill_cells(start, static_cast<std::uint16_t>(g_screen_cols * g_screen_rows), cleared_cell(attr));
  scr_gotoxy(0, 0);
}

void
scr_gotoxy(std::uint16_t row, std::uint16_t col)
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_set_cursor << 8);
  regs.bx = high_byte(g_video_page);
  regs.dx = static_cast<std::uint16_t>(high_byte(row) | (col & 0xFFu));
  pc::int86(k_video_bios, regs);
}

void
scr_set_page(std::uint16_t page)
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>((k_select_page << 8) | (page & 0xFFu));
  pc::int86(k_video_bios, regs);
  g_video_page = page;
}

std::uint16_t
scr_get_cursor(std::uint16_t* col_out)
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_get_cursor << 8);
  regs.bx = high_byte(g_video_page);
  pc::int86(k_video_bios, regs);
  *col_out = regs.dl();
  return regs.dh();
}

void
scr_clear_row(std::uint16_t row, std::uint16_t attr)
{
  const auto row_offset = static_cast<std::uint16_t>(row * g_screen_cols * k_cell_bytes);
  const pc::FarPtr start = g_video_base + pc::peekw(k_bios_page_offset) + row_offset;
  fill_cells(start, g_screen_cols, cleared_cell(attr));
}

const std::uint8_t*
screen_attributes()
{
  return g_screen_attributes.data();
}

std::uint16_t
screen_rows()
{
  return g_screen_rows;
}

std::uint16_t
screen_cols()
{
  return g_screen_cols;
}

pc::FarPtr
video_base()
{
  return g_video_base;
}

std::uint16_t
video_page()
{
  return g_video_page;
}

void
screen_power_on()
{
  g_screen_rows = 0;
  g_screen_cols = 0;
  g_video_base = pc::FarPtr{};
  g_video_page = 0;
  g_screen_attributes = k_mono_attributes;
}

} // namespace console
