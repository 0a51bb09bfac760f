// The kernel's termios2 interface: bit rates set exactly, as a number rather
// than one of the standard speed constants, and a port's whole line settings
// saved and put back with their exact rates. It lives in its own file because
// the kernel's termios header cannot share a translation unit with <termios.h>.
#pragma once

#include "links/serial_system.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace links {

// A port's complete line settings as the kernel holds them, rates included.
// Opaque here: only custom_rate.cpp knows the kernel's layout.
struct KernelLineSettings
{
  alignas(8) std::array<std::byte, 64> bytes{};
};

// Reads the settings of the terminal open on `fd` into `out`.
// Returns 0, or the errno of the failed ioctl (ENOTTY: not a terminal).
int save_line_settings(int fd, KernelLineSettings& out, SerialSystem& system = os_serial_system());

// Puts back settings read by save_line_settings, exact rates included, at once
// (bytes still waiting to leave go out at the restored setting).
// Returns 0 or the errno of the failed ioctl.
int restore_line_settings(int fd, const KernelLineSettings& saved, SerialSystem& system = os_serial_system());

// Sets the input and output rate of the terminal on `fd` to `rate` bit/s
// exactly, leaving every other setting as it is. The driver may choose the
// nearest rate its hardware can make: read it back with read_rates.
// Precondition: rate > 0. Returns 0 or errno (EINVAL: the driver refused).
int set_exact_rate(int fd, std::uint32_t rate, SerialSystem& system = os_serial_system());

struct LineRates
{
  std::uint32_t input = 0; // bit/s
  std::uint32_t output = 0;
};

// The rates the driver reports for the terminal on `fd`, as numbers whether
// they were set as constants or exactly. Returns 0 and sets `rates`, or
// returns errno and leaves `rates` alone.
int read_rates(int fd, LineRates& rates, SerialSystem& system = os_serial_system());

} // namespace links
