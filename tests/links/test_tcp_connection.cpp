// TCP for the network link, on loopback: addresses and names, refusals,
// bytes both ways, an end of file, and a closed connection without SIGPIPE.
#include "links/tcp_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using host::UniqueFd;
using links::TcpConnection;
using namespace std::chrono_literals;

links::Deadline
in(std::chrono::milliseconds time)
{
  return std::chrono::steady_clock::now() + time;
}

// A listening socket on the loopback address of `family`, on a free port.
class Listener
{
public:
  explicit Listener(int family)
  {
    m_fd = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      size = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof a;
    }
    if (!m_fd.valid() || ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_fd.get(), 4) != 0 || ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      m_fd.reset();
      return;
    }
    m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                      : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }

  bool ok() const { return m_fd.valid(); }
  std::uint16_t port() const { return m_port; }
  UniqueFd accept() const { return UniqueFd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

private:
  UniqueFd m_fd;
  std::uint16_t m_port = 0;
};

std::string
receive_all(TcpConnection& connection, std::size_t count, int& error)
{
  std::string got;
  std::uint8_t chunk[256];
  while (got.size() < count && links::wait_for(connection.fd(), POLLIN, in(1s)) == links::WaitResult::ready) {
    const links::IoResult r = connection.receive_some(chunk);
    got.append(reinterpret_cast<const char*>(chunk), r.count);
    error = r.error;
    if (r.error != 0) {
      break;
    }
  }
  return got;
}

TEST(TcpConnection, ConnectsByAddressOrNameAndCarriesBytesBothWays)
{
  struct Case
  {
    int family;
    const char* host;
  };
  for (const Case& c : { Case{ AF_INET, "127.0.0.1" }, Case{ AF_INET, "localhost" }, Case{ AF_INET6, "::1" } }) {
    const Listener listener(c.family);
    if (!listener.ok()) {
      EXPECT_EQ(c.family, AF_INET6) << "no IPv4 loopback";
      continue; // a host without IPv6
    }
    std::string error;
    std::unique_ptr<TcpConnection> connection = TcpConnection::connect(c.host, listener.port(), in(2s), error);
    ASSERT_TRUE(connection) << c.host << ": " << error;
    const UniqueFd server = listener.accept();
    ASSERT_TRUE(server.valid());

    const std::uint8_t hello[] = { 'h', 0xFF, 0x00, 'i' };
    const links::IoResult sent = connection->send_some(hello);
    EXPECT_EQ(sent.count, sizeof hello);
    char at_server[8] = {};
    EXPECT_EQ(::recv(server.get(), at_server, sizeof at_server, 0), 4);
    EXPECT_EQ(std::string(at_server, 4), std::string("h\xFF\0i", 4));

    ASSERT_EQ(::send(server.get(), "back", 4, 0), 4);
    ::shutdown(server.get(), SHUT_WR);
    int last_error = 0;
    EXPECT_EQ(receive_all(*connection, 5, last_error), "back") << c.host;
    EXPECT_EQ(last_error, links::k_end_of_stream) << "the end of file after the bytes";
  }
}

// A server host that goes away without a word is noticed: keepalive probes
// after a short quiet time, and a user timeout for data never acknowledged,
// both within k_vanished_after.
TEST(TcpConnection, AVanishedHostIsWatchedFor)
{
  const Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  std::string error;
  const auto connection = TcpConnection::connect("127.0.0.1", listener.port(), in(2s), error);
  ASSERT_TRUE(connection) << error;
  const auto option = [&](int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(connection->fd(), level, name, &value, &size), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
  const auto limit = static_cast<int>(links::k_vanished_after.count());
  EXPECT_GT(idle, 0);
  EXPECT_LE(idle + interval * probes, limit);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), limit * 1000);
  EXPECT_LE(limit, 15);
}

TEST(TcpConnection, NothingArrivedIsNotAnError)
{
  const Listener listener(AF_INET);
  std::string error;
  std::unique_ptr<TcpConnection> connection = TcpConnection::connect("127.0.0.1", listener.port(), in(2s), error);
  ASSERT_TRUE(connection) << error;
  std::uint8_t chunk[16];
  const links::IoResult r = connection->receive_some(chunk);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(links::wait_for(connection->fd(), POLLIN, in(30ms)), links::WaitResult::timed_out);
}

TEST(TcpConnection, ARefusalIsTold)
{
  std::uint16_t port = 0;
  {
    const Listener listener(AF_INET);
    port = listener.port();
  } // nobody listens there now
  std::string error;
  EXPECT_FALSE(TcpConnection::connect("127.0.0.1", port, in(2s), error));
  EXPECT_EQ(error, "Connection refused");
}

// Writing to a connection the other end has closed fails with an error; it
// raises no SIGPIPE, which would end this test.
TEST(TcpConnection, ASendToAClosedConnectionFailsQuietly)
{
  const Listener listener(AF_INET);
  std::string error;
  std::unique_ptr<TcpConnection> connection = TcpConnection::connect("127.0.0.1", listener.port(), in(2s), error);
  ASSERT_TRUE(connection) << error;
  listener.accept().reset();
  const std::uint8_t byte = 'x';
  int failed = 0;
  for (int i = 0; i < 50 && failed == 0; ++i) {
    failed = connection->send_some({ &byte, 1 }).error;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(failed == EPIPE || failed == ECONNRESET) << failed;
  connection->close();
  EXPECT_EQ(connection->send_some({ &byte, 1 }).error, EBADF);
}

} // namespace
