// What a DOS C runtime makes of a failed INT 21h call: the DOS error code
// (AX with the carry flag set) becomes an errno value, and strerror() gives
// its text. The errno numbers and texts are the host C library's, so the
// genuine DOS program and the tool on our PC print the same line for the same
// fault ("kt9_2k.hex: No such file or directory").
#pragma once

#include <cstdint>

namespace dos {

inline constexpr int k_enoent = 2;
inline constexpr int k_e2big = 7;
inline constexpr int k_enoexec = 8;
inline constexpr int k_ebadf = 9;
inline constexpr int k_enomem = 12;
inline constexpr int k_eacces = 13;
inline constexpr int k_exdev = 18;
inline constexpr int k_einval = 22;
inline constexpr int k_emfile = 24;

// The errno a DOS C runtime sets for `dos_error`.
int errno_for_dos_error(std::uint16_t dos_error);

// strerror(): the text for `error`; "Unknown error N" for a number without one.
const char* error_text(int error);

} // namespace dos
