// Addresses of the BIOS data area words the PC keeps and the tool reads.
#pragma once

#include "platform/far_ptr.h"

#include <cstdint>

namespace pc::bda {

inline constexpr std::uint16_t k_segment = 0x0040;

inline constexpr std::uint16_t k_com_base = 0x0000;       // 4 words: COM1..COM4 base, 0 when absent
inline constexpr std::uint16_t k_equipment = 0x0010;      // equipment word
inline constexpr std::uint16_t k_video_mode = 0x0049;     // byte: 03h colour text, 07h mono text
inline constexpr std::uint16_t k_columns = 0x004A;        // word: text columns
inline constexpr std::uint16_t k_page_size = 0x004C;      // word: bytes of one display page
inline constexpr std::uint16_t k_page_offset = 0x004E;    // word: offset of the active page
inline constexpr std::uint16_t k_cursor_pos = 0x0050;     // 8 words: column (low), row (high) per page
inline constexpr std::uint16_t k_cursor_shape = 0x0060;   // word: start line (high), end line (low)
inline constexpr std::uint16_t k_active_page = 0x0062;    // byte
inline constexpr std::uint16_t k_crtc_port = 0x0063;      // word: 3D4h colour, 3B4h mono
inline constexpr std::uint16_t k_timer_ticks = 0x006C;    // dword: ticks since midnight
inline constexpr std::uint16_t k_timer_midnight = 0x0070; // byte: set when the count passed midnight
inline constexpr std::uint16_t k_break_flag = 0x0071;     // byte: bit 7 set by Ctrl-Break
inline constexpr std::uint16_t k_rows_minus_one = 0x0084; // byte

inline constexpr int k_pages = 8;
// Ticks in a day: the count goes back to 0 here.
inline constexpr std::uint32_t k_ticks_per_day = 0x1800B0;

constexpr FarPtr
at(std::uint16_t offset)
{
  return far(k_segment, offset);
}

} // namespace pc::bda
