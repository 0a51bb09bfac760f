#include "pc/bios_video.h"

#include "pc/bios_data_area.h"

namespace pc {

namespace {

// Offsets in the 64-byte state buffer of INT 10h function 1Bh.
constexpr std::uint16_t k_state_table_pointer = 0x00;
constexpr std::uint16_t k_state_mode = 0x04;
constexpr std::uint16_t k_state_columns = 0x05;
constexpr std::uint16_t k_state_page_size = 0x07;
constexpr std::uint16_t k_state_page_offset = 0x09;
constexpr std::uint16_t k_state_cursor_pos = 0x0B;
constexpr std::uint16_t k_state_cursor_shape = 0x1B;
constexpr std::uint16_t k_state_active_page = 0x1D;
constexpr std::uint16_t k_state_crtc_port = 0x1E;
constexpr std::uint16_t k_state_rows = 0x22;
constexpr std::uint16_t k_state_char_height = 0x23;
constexpr std::uint16_t k_state_colours = 0x27;
constexpr std::uint16_t k_state_pages = 0x29;

// Where the (not modelled) static functionality table would be.
constexpr FarPtr k_functionality_table = far(0xF000, 0xE800);

constexpr std::uint8_t k_blank = 0x20;
constexpr std::uint8_t k_grey_on_black = 0x07;

std::uint16_t
round_up_256(std::uint32_t bytes)
{
  return static_cast<std::uint16_t>((bytes + 0xFFu) & ~0xFFu);
}

} // namespace

VideoBios::VideoBios(Memory& memory, const MachineSetup& setup)
  : m_memory(memory)
  , m_adapter(setup.video)
  , m_columns(setup.screen_columns)
  , m_rows(setup.screen_rows)
  , m_page_size(round_up_256(std::uint32_t{ setup.screen_columns } * setup.screen_rows * 2u))
{
}

bool
VideoBios::colour() const
{
  return m_adapter == VideoAdapter::colour || m_adapter == VideoAdapter::colour_no_state;
}

void
VideoBios::reset()
{
  std::uint8_t* raw = m_memory.data();
  const auto poke16 = [raw](std::uint16_t offset, std::uint16_t value) {
    raw[linear(bda::at(offset))] = static_cast<std::uint8_t>(value);
    raw[linear(bda::at(offset)) + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  const bool c = colour();
  raw[linear(bda::at(bda::k_video_mode))] = c ? 0x03 : 0x07;
  poke16(bda::k_columns, m_columns);
  poke16(bda::k_page_size, m_page_size);
  poke16(bda::k_page_offset, 0);
  for (int page = 0; page < bda::k_pages; ++page) {
    poke16(static_cast<std::uint16_t>(bda::k_cursor_pos + 2 * page), 0);
  }
  poke16(bda::k_cursor_shape, c ? 0x0607 : 0x0B0C);
  raw[linear(bda::at(bda::k_active_page))] = 0;
  poke16(bda::k_crtc_port, c ? 0x3D4 : 0x3B4);
  raw[linear(bda::at(bda::k_rows_minus_one))] = static_cast<std::uint8_t>(m_rows - 1u);
  const std::uint32_t start = c ? k_colour_video_start : k_mono_video_start;
  const std::uint32_t end = c ? k_video_window_end : k_colour_video_start;
  for (std::uint32_t a = start; a < end; a += 2) {
    raw[a] = k_blank;
    raw[a + 1] = k_grey_on_black;
  }
}

void
VideoBios::service(Regs& regs)
{
  std::uint8_t* raw = m_memory.data();
  switch (regs.ah()) {
    case 0x1B:
      if (regs.bx == 0 && (m_adapter == VideoAdapter::colour || m_adapter == VideoAdapter::mono)) {
        state_information(regs);
      }
      return;
    case 0x02:
      if (regs.bh() < pages()) {
        const std::uint32_t at = linear(bda::at(static_cast<std::uint16_t>(bda::k_cursor_pos + 2 * regs.bh())));
        raw[at] = regs.dl();
        raw[at + 1] = regs.dh();
      }
      return;
    case 0x03: {
      regs.cx = m_memory.read16(bda::at(bda::k_cursor_shape));
      regs.dx = regs.bh() < pages()
                  ? m_memory.read16(bda::at(static_cast<std::uint16_t>(bda::k_cursor_pos + 2 * regs.bh())))
                  : std::uint16_t{ 0 };
      return;
    }
    case 0x05:
      if (regs.al() < pages()) {
        raw[linear(bda::at(bda::k_active_page))] = regs.al();
        const auto offset = static_cast<std::uint16_t>(regs.al() * m_page_size);
        raw[linear(bda::at(bda::k_page_offset))] = static_cast<std::uint8_t>(offset);
        raw[linear(bda::at(bda::k_page_offset)) + 1] = static_cast<std::uint8_t>(offset >> 8);
      }
      return;
    default:
      return;
  }
}

void
VideoBios::state_information(Regs& regs)
{
  const FarPtr buffer = far(regs.es, regs.di);
  for (std::uint16_t i = 0; i < k_state_size; ++i) {
    m_memory.write8(linear(buffer + i), 0);
  }
  const auto put8 = [&](std::uint16_t offset, std::uint8_t value) { m_memory.write8(linear(buffer + offset), value); };
  const auto put16 = [&](std::uint16_t offset, std::uint16_t value) { m_memory.write16(buffer + offset, value); };
  const auto bda16 = [&](std::uint16_t offset) { return m_memory.read16(bda::at(offset)); };
  const bool c = colour();
  put16(k_state_table_pointer, k_functionality_table.offset);
  put16(k_state_table_pointer + 2, k_functionality_table.segment);
  put8(k_state_mode, m_memory.read8(linear(bda::at(bda::k_video_mode))));
  put16(k_state_columns, bda16(bda::k_columns));
  put16(k_state_page_size, bda16(bda::k_page_size));
  put16(k_state_page_offset, bda16(bda::k_page_offset));
  for (std::uint16_t page = 0; page < bda::k_pages; ++page) {
    put16(static_cast<std::uint16_t>(k_state_cursor_pos + 2 * page),
          bda16(static_cast<std::uint16_t>(bda::k_cursor_pos + 2 * page)));
  }
  put16(k_state_cursor_shape, bda16(bda::k_cursor_shape));
  put8(k_state_active_page, m_memory.read8(linear(bda::at(bda::k_active_page))));
  put16(k_state_crtc_port, bda16(bda::k_crtc_port));
  put8(k_state_rows, static_cast<std::uint8_t>(m_rows));
  put16(k_state_char_height, c ? 16 : 14);
  put16(k_state_colours, c ? 16 : 0);
  put8(k_state_pages, static_cast<std::uint8_t>(pages()));
  regs.set_al(0x1B);
}

} // namespace pc
