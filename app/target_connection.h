// Finding the KT9 and owning the line to it: com_port, receive channel A on
// it, the bytes sent to the device, and every way the run ends once the port
// is known (the Escape abort and a Ctrl-Break among them).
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
// ends with Outcome::NotResponding when no rate brings it.
void search_rate();

// The start messages, then the switch to 38400.
void enter_transfer_rate();

// Sends one byte on com_port; like every send of the tool, it does not look
// at ser_putc's result.
void send_byte(std::uint8_t byte);

// Returns once the last byte sent has left the UART, stop bits included.
void wait_until_sent();
// Whether the last byte sent has left the UART now, stop bits included.
bool all_sent();

// Echoes everything waiting in channel A, one byte at a time.
void drain_echo();

// How a run ends once channel A is open.
enum class Outcome : std::uint8_t
{
  Complete,      // every block sent and the end marker: status 0
  NotResponding, // the loader answered at no rate: status 2
  AbortedByUser, // Escape while waiting for a reply, or a Ctrl-Break: status 1
};

// The one way out once channel A is open. The outcome is decided first, so
// a Ctrl-Break from here on is ignored and cannot turn "download complete!"
// into an abort; then the German and the English message, with channel A
// closed after them (before them for an abort), DOS's Ctrl-Break vector put
// back, and the exit with the outcome's status.
[[noreturn]] void end_run(Outcome outcome);

} // namespace app
