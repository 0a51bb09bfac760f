/*
 * Serves the loader on an IPv4 loopback TCP port, one tool connection at a time. parse_address()
 * checks and resolves "HOST:PORT" for both valid_address() and listen(). listen() binds a
 * non-blocking listener and keeps the address actually bound. read_from_tool() takes a waiting
 * connection when none is held, reads from it on later calls, and drops it when the peer closes or
 * fails, so the next connection can be taken. deliver() sends each byte on its own.
 */
#include "kt9/tcp_link.h"

#include "host/system_call.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt9 {

namespace {

bool
is_loopback(const sockaddr_in& address)
{
  return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

// "HOST:PORT" into an IPv4 loopback address; false with a message otherwise.
bool
parse_address(const std::string& text, sockaddr_in& out, std::string& error)
{
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    error = "TCP address '" + text + "': expected HOST:PORT, e.g. 127.0.0.1:5000";
    return false;
  }
  const std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // The length check comes before stoul(), so a long run of digits never reaches it; "70000"
  // passes the length check but fails the 65535 limit.
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 || std::stoul(port) > 65535) {
    error = "TCP address '" + text + "': the port must be a number from 0 to 65535";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    error = "TCP address '" + text + "': unknown host '" + host + "'";
    return false;
  }
  // Only the first result is used; the AF_INET hint makes it a sockaddr_in.
  out = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  // getaddrinfo() was given no service, so the port is set here.
  out.sin_port = htons(static_cast<std::uint16_t>(std::stoul(port)));
  if (!is_loopback(out)) {
    error = "TCP address '" + text + "': only a loopback address (127.0.0.1, localhost) is served";
    return false;
  }
  return true;
}

} // namespace

bool
TcpLink::valid_address(const std::string& address, std::string& error)
{
  sockaddr_in parsed{};
  return parse_address(address, parsed, error);
}

std::unique_ptr<TcpLink>
TcpLink::listen(const std::string& address, std::string& error)
{
  sockaddr_in wanted{};
  if (!parse_address(address, wanted, error)) {
    return nullptr;
  }
  host::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    error = host::errno_message("socket");
    return nullptr;
  }
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&wanted), sizeof wanted) != 0) {
    error = host::errno_message("bind " + address);
    return nullptr;
  }
  if (::listen(listener.get(), 4) != 0) {
    error = host::errno_message("listen");
    return nullptr;
  }
  // When port 0 was asked for, only this reveals the port the system chose.
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = host::errno_message("getsockname");
    return nullptr;
  }
  char host_text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &bound.sin_addr, host_text, sizeof host_text);
  return std::unique_ptr<TcpLink>(
    new TcpLink(std::move(listener), std::string(host_text) + ":" + std::to_string(ntohs(bound.sin_port))));
}

TcpLink::TcpLink(host::UniqueFd listener, std::string address)
  : m_listener(std::move(listener))
  , m_address(std::move(address))
{
}

long
TcpLink::read_from_tool(std::uint8_t* buffer, std::size_t size)
{
  if (!m_client.valid()) {
    const host::SysResult taken =
      host::sys([&] { return ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); });
    if (taken.error != 0) {
      // Nothing waiting, or a connection that went before it was taken.
      return taken.error == EAGAIN || taken.error == ECONNABORTED ? 0 : -1;
    }
    // The accepted socket is non-blocking, like the listener, so recv() below returns EAGAIN
    // instead of waiting.
    m_client.reset(static_cast<int>(taken.value));
    // Each reply byte goes out at once: the tool waits for it.
    const int yes = 1;
    ::setsockopt(m_client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Nothing is read on the call that accepts; the new client's bytes come on a later call.
    return 0;
  }
  const host::SysResult got = host::sys([&] { return ::recv(m_client.get(), buffer, size, 0); });
  if (got.error == EAGAIN) {
    return 0;
  }
  // A result of 0 means the peer closed; it falls through with errors below.
  if (got.error == 0 && got.value > 0) {
    return got.value;
  }
  // The tool's side went (the emulator ended): wait for the next one.
  m_client.reset();
  return 0;
}

void
TcpLink::deliver(pc::LineByte byte)
{
  // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE; any byte not sent, or
  // sent with no client, counts as lost.
  if (!m_client.valid() || host::sys([&] { return ::send(m_client.get(), &byte.data, 1, MSG_NOSIGNAL); }).value != 1) {
    ++m_lost;
  }
}

} // namespace kt9
