// A port's character format and raw mode as POSIX terminal settings: pure
// functions on a termios record, so they can be checked without a device.
#pragma once

#include "host/port_format.h"

#include <cstdint>
#include <optional>
#include <termios.h>

namespace host {

// Raw: bytes pass unchanged both ways, nothing is echoed or edited, no
// software or hardware flow control, modem lines ignored for opening, the
// receiver on, and a read returns whatever single byte or more has come
// (it never waits on a non-blocking port).
void make_raw(termios& t);

// Sets word length, parity and stop bits of `format`; leaves the rate bits
// alone except that the input rate is made to follow the output rate.
// Precondition: data_bits 5..8, stop_bits 1 or 2.
void set_frame(termios& t, const PortFormat& format);

// Word length, parity and stop bits as `t` holds them, into `format`
// (its rate is left alone).
void read_frame(const termios& t, PortFormat& format);

// The standard speed constant for `rate` bit/s, if there is one.
std::optional<speed_t> standard_speed(std::uint32_t rate);

// The rate in bit/s a standard speed constant stands for; empty for B0 and
// for anything that is not one.
std::optional<std::uint32_t> standard_rate(speed_t speed);

} // namespace host
