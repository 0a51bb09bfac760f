// Turns what a host terminal sends into PC keystrokes: ordinary bytes are
// characters, escape sequences of function and cursor keys become extended
// keys (256 + scan code), and an ESC with nothing after it is Escape (27).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pc {

inline constexpr std::uint16_t k_extended_key = 256;

// Scan codes of the extended keys the decoder knows.
namespace scan {
inline constexpr std::uint8_t f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f6 = 0x40, f7 = 0x41, f8 = 0x42,
                              f9 = 0x43, f10 = 0x44, f11 = 0x85, f12 = 0x86, home = 0x47, up = 0x48, page_up = 0x49,
                              left = 0x4B, right = 0x4D, end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52,
                              del = 0x53;
}

// Decodes one read's worth of bytes: a sequence is taken to arrive whole in
// one read, so an ESC at the end of `bytes` is the Escape key. Unknown
// sequences are dropped. DEL (7Fh) is Backspace (8) and LF is Enter (13).
void decode_host_keys(std::string_view bytes, std::vector<std::uint16_t>& keys);

} // namespace pc
