// Where the tool's far data lies in a genuine DOS program: each owner's
// block in the program's own segment, on a paragraph boundary so that it
// starts at offset 0 of a segment of its own, and RomImage in the 64 KB
// segment allocated at start-up.
#include "platform/program_layout.h"

#include "dos/cpu.h"
#include "dos/tavisro_memory.h"

#include <cstdint>

namespace {

alignas(16) std::uint8_t g_serial_data[pc::layout::k_serial_data_size];
alignas(16) std::uint8_t g_app_data[pc::layout::k_app_data_size];
alignas(16) std::uint8_t g_console_data[pc::layout::k_console_data_size];
std::uint16_t g_image_segment = 0;

constexpr std::uint16_t k_paragraph_shift = 4;

std::uint16_t
segment_of(const std::uint8_t* block)
{
  return static_cast<std::uint16_t>(dos::cpu::code_segment() + (dos::cpu::offset_of(block) >> k_paragraph_shift));
}

} // namespace

namespace pc::layout {

std::uint16_t
serial_segment()
{
  return segment_of(g_serial_data);
}

std::uint16_t
app_data_segment()
{
  return segment_of(g_app_data);
}

std::uint16_t
console_data_segment()
{
  return segment_of(g_console_data);
}

std::uint16_t
image_segment()
{
  return g_image_segment;
}

} // namespace pc::layout

namespace dos {

void
set_image_segment(std::uint16_t segment)
{
  g_image_segment = segment;
}

} // namespace dos
