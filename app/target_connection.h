// Finding the KT9: opening receive channel A on the chosen port, trying each
// rate with the wake-up and the loader request, and switching to the
// transfer rate once the loader has answered.
#pragma once

#include <cstdint>

namespace app {

// The COM port number for the whole run: 1 until the program flow sets it
// from argument 1; open_target_port maps 13 and 14 to ports 3 and 4, and
// every serial call after that takes its port from it.
extern std::int16_t com_port;

// Rates in the order they are tried; 0 ends the table.
inline constexpr std::uint16_t BaudRateTable[] = { 9600, 38400, 19200, 4800, 2400, 1200, 0 };
inline constexpr std::uint16_t k_transfer_rate = 38400;

// Runs open_target_port, search_rate and enter_transfer_rate. Returns with
// channel A open, com_port between 1 and 4 and the line at 38400 8N1; every
// failure ends the process.
void connect_target();

// Maps the aliases 13 and 14 and opens channel A, or ends with status 99.
void open_target_port();

// Returns once the loader-ready reply was seen, the line still at that rate;
// ends with status 2 when no rate brings it.
void search_rate();

// The start messages, then the switch to 38400.
void enter_transfer_rate();

// Echoes everything waiting in channel A, one byte at a time.
void drain_echo();

// Sends one byte on com_port; like every send of the tool, it does not look
// at ser_putc's result.
void send_byte(std::uint8_t byte);

// Closes channel A if it is open; marks it closed only once ser_close is
// done, so a break that cut a close short closes it again.
void close_target_port();

// The run now knows how it ends: from here on a Ctrl-Break is ignored, so
// the ending goes through as begun (what "download complete!" says stays true).
void decide_outcome();

// Escape while waiting for the device, or a Ctrl-Break in the device phase:
// closes the channel, prints "aborted by user!" after its German text and
// ends with status 1.
[[noreturn]] void abort_by_user();

// Puts DOS's Ctrl-Break vector back and ends the process. Every exit of the
// device phase goes through here, after closing the channel.
[[noreturn]] void end_device_phase(int status);

} // namespace app
