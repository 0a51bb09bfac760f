// The video BIOS of the fitted text adapter: the data area words it keeps
// and the INT 10h functions the tool calls (1Bh state, 02h/03h cursor, 05h page).
#pragma once

#include "pc/machine_setup.h"
#include "pc/memory.h"
#include "platform/regs.h"

namespace pc {

class VideoBios
{
public:
  VideoBios(Memory& memory, const MachineSetup& setup);

  // Power-on: mode, geometry, cursor and an empty screen in the data area and video memory.
  void reset();
  // INT 10h. Functions other than 1Bh, 02h, 03h, 05h leave the registers as they were.
  void service(Regs& regs);

  bool colour() const;
  std::uint16_t page_size() const { return m_page_size; }
  int pages() const { return colour() ? 8 : 1; }

  static constexpr std::uint8_t k_state_size = 64;

private:
  void state_information(Regs& regs);

  Memory& m_memory;
  VideoAdapter m_adapter;
  std::uint16_t m_columns;
  std::uint16_t m_rows;
  std::uint16_t m_page_size;
};

} // namespace pc
