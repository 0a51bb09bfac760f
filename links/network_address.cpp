#include "links/network_address.h"

#include <algorithm>
#include <cctype>

namespace links {

namespace {

constexpr std::string_view k_form = "expected rfc2217://HOST:PORT (an IPv6 address in brackets, PORT 1 to 65535)";

bool
is_name_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// Inside brackets: hex digits, colons and dots (an IPv4 tail), then perhaps
// a zone after '%'.
bool
is_ipv6_text(std::string_view text)
{
  const std::size_t zone = text.find('%');
  const std::string_view address = text.substr(0, zone);
  const bool address_ok =
    address.find(':') != std::string_view::npos && std::all_of(address.begin(), address.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
    });
  const bool zone_ok = zone == std::string_view::npos ||
                       (zone + 1 < text.size() &&
                        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(zone + 1), text.end(), is_name_char));
  return address_ok && zone_ok;
}

std::optional<std::uint16_t>
parse_port(std::string_view text)
{
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65'535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::nullopt_t
refuse(std::string& error, std::string_view what)
{
  error = std::string(what) + "; " + std::string(k_form);
  return std::nullopt;
}

} // namespace

std::optional<NetworkAddress>
parse_rfc2217_url(std::string_view url, std::string& error)
{
  if (url.substr(0, k_rfc2217_scheme.size()) != k_rfc2217_scheme) {
    error = std::string(k_form);
    return std::nullopt;
  }
  std::string_view rest = url.substr(k_rfc2217_scheme.size());
  NetworkAddress address;
  std::size_t port_colon = 0;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || !is_ipv6_text(rest.substr(1, close - 1))) {
      return refuse(error, "no IPv6 address in the brackets");
    }
    address.host = std::string(rest.substr(1, close - 1));
    port_colon = close + 1;
    if (port_colon >= rest.size() || rest[port_colon] != ':') {
      return refuse(error, "no port");
    }
  } else {
    port_colon = rest.find(':');
    if (port_colon == std::string_view::npos) {
      return refuse(error, "no port");
    }
    address.host = std::string(rest.substr(0, port_colon));
    if (address.host.empty() || !std::all_of(address.host.begin(), address.host.end(), is_name_char)) {
      return refuse(error, address.host.empty() ? "no host" : "'" + address.host + "' is not a host name");
    }
  }
  const std::string_view port = rest.substr(port_colon + 1);
  const std::optional<std::uint16_t> number = parse_port(port);
  if (!number) {
    // Built by appending: g++ 12 at -O3 sees a false overlap in "'" + std::string.
    std::string what = "'";
    what.append(port).append("' is not a port");
    return refuse(error, what);
  }
  address.port = *number;
  return address;
}

std::string
rfc2217_url(const NetworkAddress& address)
{
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return std::string(k_rfc2217_scheme) + (ipv6 ? "[" + address.host + "]" : address.host) + ":" +
         std::to_string(address.port);
}

} // namespace links
