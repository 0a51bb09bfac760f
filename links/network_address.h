// Where a network serial server listens, as a COM port's set-up writes it:
// rfc2217://HOST:PORT. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace links {

inline constexpr std::string_view k_rfc2217_scheme = "rfc2217://";

struct NetworkAddress
{
  std::string host; // a name, an IPv4 address, or an IPv6 address (without its brackets)
  std::uint16_t port = 0;

  friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;
};

// Reads "rfc2217://HOST:PORT": HOST is a host name (letters, digits, '-',
// '.', '_'), an IPv4 address, or an IPv6 address in brackets ([::1],
// [fe80::1%eth0]); PORT is a decimal number from 1 to 65535. Nothing may
// follow. nullopt with `error` saying what is wrong otherwise.
std::optional<NetworkAddress> parse_rfc2217_url(std::string_view url, std::string& error);

// The address as the URL writes it, for messages: "rfc2217://[::1]:2217".
std::string rfc2217_url(const NetworkAddress& address);

} // namespace links
