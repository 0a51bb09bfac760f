// Where the tool's far data lies in the PC's memory: the load map that a DOS
// linker would give the program. One segment per owner, so nothing overlaps.
#pragma once

#include "platform/far_ptr.h"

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

// How much of its segment each owner uses, from offset 0: what a program
// that is not alone in memory has to set aside for it.
inline constexpr std::uint16_t k_serial_data_size = 0x0080;
inline constexpr std::uint16_t k_app_data_size = 0x0400;
inline constexpr std::uint16_t k_console_data_size = 0x0040;

// The segments of this run, fixed before the tool's static data is
// initialised. Our PC answers with the fixed segments above; a genuine DOS
// program gets them from the platform at start-up, wherever DOS loaded it.
std::uint16_t serial_segment();
std::uint16_t app_data_segment();
std::uint16_t console_data_segment();
// RomImage's own 64 KB segment, for a build that keeps the image in far
// memory (a DOS program allocates it at start-up).
std::uint16_t image_segment();

} // namespace pc::layout
