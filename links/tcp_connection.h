// A TCP connection for a host link: non-blocking, no Nagle delay, and never
// a SIGPIPE when the other end has gone.
#pragma once

#include "host/unique_fd.h"
#include "links/io_result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace links {

// How a bounded wait for a descriptor ended.
enum class WaitResult
{
  ready,       // it is readable (or writable, as asked), hung up or in error
  timed_out,   // the deadline passed first
  interrupted, // a signal that ends the run came (the PC's signal catcher holds it)
};

// Waits for `events` (POLLIN, POLLOUT) on `fd` until `deadline`, in short
// slices so that a signal caught meanwhile ends the wait at once.
WaitResult wait_for(int fd, short events, Deadline deadline);

// A connected server's host that has answered nothing (no data, no
// acknowledgement, no keepalive probe) for about this long counts as gone:
// the socket fails with ETIMEDOUT.
inline constexpr std::chrono::seconds k_vanished_after{ 12 };

class TcpConnection
{
public:
  // Resolves `host` (a name or a numeric IPv4 or IPv6 address) and connects
  // to its addresses in the resolver's order until one accepts (with
  // keepalive, see k_vanished_after), by
  // `deadline` at the latest, the name's lookup included. Returns the
  // connection, or nullptr and `error` = the reason ("HOST: " and the
  // resolver's text, or that it did not answer in time; the last address's
  // refusal, or "no answer" when the deadline passed; "interrupted by a
  // signal").
  static std::unique_ptr<TcpConnection> connect(const std::string& host, std::uint16_t port, Deadline deadline,
                                                std::string& error);
  // Takes a socket that is already connected (a socketpair in tests) and
  // makes it non-blocking.
  static std::unique_ptr<TcpConnection> adopt(host::UniqueFd fd);

  // The socket, for waiting on input; -1 once closed.
  int fd() const { return m_fd.get(); }
  bool is_open() const { return m_fd.valid(); }

  // Sends as much of `bytes` as the socket takes now. Returns the count
  // sent; error 0, EAGAIN when the socket is full, or the errno of a
  // connection that is gone (EPIPE, ECONNRESET), without a signal.
  IoResult send_some(std::span<const std::uint8_t> bytes);

  // Reads what has arrived, up to buffer.size() bytes, without waiting.
  // Nothing there: {0, 0}. The other end closed the connection: error
  // k_end_of_stream after the bytes that came before it. A reset or other
  // failure: its errno.
  IoResult receive_some(std::span<std::uint8_t> buffer);

  void close() { m_fd.reset(); }

private:
  explicit TcpConnection(host::UniqueFd fd)
    : m_fd(std::move(fd))
  {
  }

  host::UniqueFd m_fd;
};

// receive_some's error for an orderly close by the other end (not an errno).
inline constexpr int k_end_of_stream = -1;

} // namespace links
