// The text screen: its size, colour or monochrome adapter, a set of five
// attributes to suit it, and clearing by writing video memory directly.
#pragma once

#include "platform/far_ptr.h"

#include <cstdint>

namespace console {

// ScreenAttributes entries, in order.
inline constexpr std::uint16_t k_attribute_normal = 0;
inline constexpr std::uint16_t k_attribute_bright = 1;
inline constexpr std::uint16_t k_attribute_reverse = 2;
inline constexpr std::uint16_t k_attribute_underline = 3;
inline constexpr std::uint16_t k_attribute_blinking = 4;
inline constexpr std::uint16_t k_attribute_count = 5;

// Measures the screen (the video BIOS's state table when it has one, else
// the BIOS data area's column count and page size, falling back to 80x25)
// and probes B800:0000 for colour video memory, leaving the byte there as it
// was. Returns 1 for colour (ScreenAttributes become the colour set) or 0 for
// monochrome (video memory at B000:0000, ScreenAttributes unchanged). May be
// called again; it measures and probes anew.
std::uint16_t scr_init();

// Fills rows x columns cells from the active page's offset with the low byte
// of `attr` and a space, then puts the cursor home. Runs scr_init() first if
// no detection has run yet.
void scr_clear(std::uint16_t attr);

// Puts the cursor on the selected display page at (row, col), both from 0;
// the low bytes go to the BIOS.
void scr_gotoxy(std::uint16_t row, std::uint16_t col);

// Selects the active display page (low byte) for the BIOS and for the cursor calls.
void scr_set_page(std::uint16_t page);

// The cursor position on the selected page: stores the column at `col_out`
// (must not be null) and returns the row.
std::uint16_t scr_get_cursor(std::uint16_t* col_out);

// Fills one row of the active page with the low byte of `attr` and a space.
// Precondition: scr_init() has run (video memory is not looked up here).
void scr_clear_row(std::uint16_t row, std::uint16_t attr);

// ScreenAttributes: k_attribute_count bytes, [k_attribute_normal] first.
const std::uint8_t* screen_attributes();

// Read access to the measured state, for tests and diagnostics.
std::uint16_t screen_rows();
std::uint16_t screen_cols();
pc::FarPtr video_base(); // null until scr_init() has run
std::uint16_t video_page();

// Back to the state at program load (nothing measured, monochrome
// attributes, page 0). For tests only.
void screen_power_on();

} // namespace console
