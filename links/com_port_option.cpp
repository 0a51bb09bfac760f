#include "links/com_port_option.h"

namespace links::com_port {

namespace {

constexpr std::uint8_t k_parity_none = 1;
constexpr std::uint8_t k_parity_odd = 2;
constexpr std::uint8_t k_parity_even = 3;
constexpr std::uint8_t k_parity_mark = 4;
constexpr std::uint8_t k_parity_space = 5;
constexpr std::uint8_t k_stopsize_one_and_a_half = 3;

} // namespace

std::vector<std::uint8_t>
command(Command code, std::uint8_t value)
{
  return { static_cast<std::uint8_t>(code), value };
}

std::vector<std::uint8_t>
set_baudrate(std::uint32_t rate)
{
  return { static_cast<std::uint8_t>(Command::set_baudrate), static_cast<std::uint8_t>(rate >> 24),
           static_cast<std::uint8_t>(rate >> 16), static_cast<std::uint8_t>(rate >> 8),
           static_cast<std::uint8_t>(rate) };
}

std::uint8_t
datasize_value(const PortFormat& format)
{
  return static_cast<std::uint8_t>(format.data_bits);
}

std::uint8_t
parity_value(Parity parity)
{
  switch (parity) {
    case Parity::none:
      return k_parity_none;
    case Parity::odd:
      return k_parity_odd;
    case Parity::even:
      return k_parity_even;
    case Parity::mark:
      return k_parity_mark;
    case Parity::space:
      return k_parity_space;
  }
  return k_parity_none;
}

std::uint8_t
stopsize_value(const PortFormat& format)
{
  if (format.stop_bits == 2 && format.data_bits == 5) {
    return k_stopsize_one_and_a_half;
  }
  return static_cast<std::uint8_t>(format.stop_bits);
}

std::optional<ServerMessage>
parse_server_message(std::span<const std::uint8_t> payload)
{
  constexpr auto k_last = static_cast<std::uint8_t>(Command::purge_data);
  if (payload.empty() || payload[0] < k_server_offset || payload[0] - k_server_offset > k_last) {
    return std::nullopt;
  }
  ServerMessage message;
  message.command = static_cast<Command>(payload[0] - k_server_offset);
  const std::span<const std::uint8_t> value = payload.subspan(1);
  if (message.command == Command::set_baudrate) {
    if (value.size() != 4) {
      return std::nullopt;
    }
    message.value = std::uint32_t{ value[0] } << 24 | std::uint32_t{ value[1] } << 16 | std::uint32_t{ value[2] } << 8 |
                    std::uint32_t{ value[3] };
  } else if (message.command != Command::signature && !value.empty()) {
    message.value = value[0];
  }
  return message;
}

} // namespace links::com_port
