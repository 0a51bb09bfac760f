// The tool's far memory in a genuine DOS program (program_layout.cpp).
#pragma once

#include <cstdint>

namespace dos {

// Paragraphs of RomImage's own segment.
inline constexpr std::uint16_t k_image_paragraphs = 0x1000;

// Where RomImage lives: the segment that tavisro_dos.cpp allocated.
void set_image_segment(std::uint16_t segment);

} // namespace dos
