// Where the tool's far data lies in the PC's memory: the load map that a DOS
// linker would give the program. One segment per owner, so nothing overlaps.
#pragma once

#include "pc/far_ptr.h"

#include <cstdint>

namespace pc::layout {

// Entry points handed out by far_entry(): 16 bytes apart from this address.
inline constexpr std::uint16_t k_entry_segment = 0x0700;
// The serial driver's own code segment, where its channel records live.
inline constexpr std::uint16_t k_serial_segment = 0x0800;
// The download tool's data segment (the 1,000-byte receive ring among others).
inline constexpr std::uint16_t k_app_data_segment = 0x1000;
// The console module's data (the 64-byte video state buffer).
inline constexpr std::uint16_t k_console_data_segment = 0x1800;

} // namespace pc::layout
