// Telnet's COM-PORT-OPTION (RFC 2217): the subnegotiations that set a
// serial server's port (rate, frame, control lines, purge) and the server's
// answers to them. Payloads only; telnet_codec frames and escapes them. Pure.
#pragma once

#include "links/port_format.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace links::com_port {

// A command's code as the client sends it; the server answers with the same
// code plus k_server_offset.
enum class Command : std::uint8_t
{
  signature = 0,
  set_baudrate = 1, // four bytes, network order; 0 asks for the current rate
  set_datasize = 2, // 5..8; 0 asks
  set_parity = 3,   // see parity_code; 0 asks
  set_stopsize = 4, // 1, 2, or 3 for 1.5; 0 asks
  set_control = 5,  // see the k_control_ values
  notify_linestate = 6,
  notify_modemstate = 7,
  flowcontrol_suspend = 8, // the other side asks us to hold data and commands
  flowcontrol_resume = 9,
  set_linestate_mask = 10,
  set_modemstate_mask = 11,
  purge_data = 12, // see the k_purge_ values
};
inline constexpr std::uint8_t k_server_offset = 100;

inline constexpr std::uint8_t k_control_no_flow_control = 1; // outbound (and both, on most servers)
inline constexpr std::uint8_t k_control_dtr_on = 8;
inline constexpr std::uint8_t k_control_dtr_off = 9;
inline constexpr std::uint8_t k_control_rts_on = 11;
inline constexpr std::uint8_t k_control_rts_off = 12;
inline constexpr std::uint8_t k_control_inbound_no_flow_control = 14;

inline constexpr std::uint8_t k_purge_receive = 1; // the server's receive buffer
inline constexpr std::uint8_t k_purge_transmit = 2;
inline constexpr std::uint8_t k_purge_both = 3;

// The payload of a command with a one-byte value: code, value.
std::vector<std::uint8_t> command(Command code, std::uint8_t value);
// SET-BAUDRATE's payload: code and the rate in four bytes, network order.
std::vector<std::uint8_t> set_baudrate(std::uint32_t rate);

// The values SET-DATASIZE, SET-PARITY and SET-STOPSIZE carry for a format
// (5 data bits with two stop bits is 1.5 on the wire: value 3).
std::uint8_t datasize_value(const PortFormat& format);
std::uint8_t parity_value(Parity parity);
std::uint8_t stopsize_value(const PortFormat& format);

// A message from the server: its code with the offset taken off, and the
// value (the rate for SET-BAUDRATE, the first value byte otherwise, 0 where
// there is none).
struct ServerMessage
{
  Command command = Command::signature;
  std::uint32_t value = 0;

  friend constexpr bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

// Reads a COM-PORT-OPTION payload the server sent. nullopt for one that is
// not a server's (a code below 100 or above the last known), or a rate that
// is not four bytes.
std::optional<ServerMessage> parse_server_message(std::span<const std::uint8_t> payload);

} // namespace links::com_port
