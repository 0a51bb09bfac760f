#include "kt9/tcp_link.h"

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

std::string
system_error(const std::string& what)
{
  return what + ": " + std::strerror(errno);
}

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
  out = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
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
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    error = system_error("socket");
    return nullptr;
  }
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&wanted), sizeof wanted) != 0) {
    error = system_error("bind " + address);
  } else if (::listen(listener, 4) != 0) {
    error = system_error("listen");
  } else if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = system_error("getsockname");
  } else {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &bound.sin_addr, host, sizeof host);
    return std::unique_ptr<TcpLink>(
      new TcpLink(listener, std::string(host) + ":" + std::to_string(ntohs(bound.sin_port))));
  }
  ::close(listener);
  return nullptr;
}

TcpLink::TcpLink(int listener, std::string address)
  : m_listener(listener)
  , m_address(std::move(address))
{
}

TcpLink::~TcpLink()
{
  drop_client();
  ::close(m_listener);
}

void
TcpLink::drop_client()
{
  if (m_client >= 0) {
    ::close(m_client);
    m_client = -1;
  }
}

long
TcpLink::read_from_tool(std::uint8_t* buffer, std::size_t size)
{
  if (m_client < 0) {
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      // Nothing waiting, or a connection that went before it was taken.
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ? 0 : -1;
    }
    // Each reply byte goes out at once: the tool waits for it.
    const int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    m_client = client;
    return 0;
  }
  for (;;) {
    const ssize_t got = ::recv(m_client, buffer, size, 0);
    if (got > 0) {
      return static_cast<long>(got);
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    }
    // The tool's side went (the emulator ended): wait for the next one.
    drop_client();
    return 0;
  }
}

void
TcpLink::deliver(pc::LineByte byte)
{
  if (m_client < 0) {
    ++m_lost;
    return;
  }
  for (;;) {
    const ssize_t put = ::send(m_client, &byte.data, 1, MSG_NOSIGNAL);
    if (put == 1) {
      return;
    }
    if (put < 0 && errno == EINTR) {
      continue;
    }
    ++m_lost;
    return;
  }
}

} // namespace kt9
