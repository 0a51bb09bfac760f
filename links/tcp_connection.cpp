#include "links/tcp_connection.h"

#include "host/monotonic_clock.h"
#include "host/system_call.h"

#include "pc/signals.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace links {

namespace {

// Short enough that a caught signal ends a wait without a noticeable delay.
constexpr auto k_wait_slice = std::chrono::milliseconds{ 50 };

// The addresses a name stands for, shared with the thread that looks them
// up: whichever of the two lets go last frees them.
struct Lookup
{
  std::string host;
  std::string service;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int result = 0;
  int saved_errno = 0;
  addrinfo* first = nullptr;

  ~Lookup()
  {
    if (first != nullptr) {
      ::freeaddrinfo(first);
    }
  }

  void run()
  {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int got = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const std::lock_guard<std::mutex> lock(mutex);
    result = got;
    saved_errno = errno;
    first = found;
    done = true;
    finished.notify_all();
  }
};

// Resolves `host` by `deadline`. A resolver that does not answer is given
// up then, or at a signal that ends the run: the lookup runs on a thread of
// its own (with every signal blocked), which finishes it alone.
std::shared_ptr<Lookup>
resolve(const std::string& host, std::uint16_t port, Deadline deadline, std::string& error)
{
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([lookup] { lookup->run(); }).detach();
  } catch (const std::system_error&) {
    lookup->run(); // no thread to be had: wait for the resolver here
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->done) {
    if (pc::signal_pending()) {
      error = "interrupted by a signal";
      return nullptr;
    }
    const auto now = host::monotonic_now();
    if (now >= deadline) {
      error = host + ": the name was not resolved in time";
      return nullptr;
    }
    lookup->finished.wait_for(lock, std::min<host::MonotonicClock::duration>(deadline - now, k_wait_slice));
  }
  if (lookup->result != 0) {
    error = host + ": " +
            (lookup->result == EAI_SYSTEM ? std::strerror(lookup->saved_errno) : ::gai_strerror(lookup->result));
    return nullptr;
  }
  return lookup;
}

// A server host that goes away without closing (cable pulled, powered off)
// sends nothing more, not even a reset: without these the link would wait for
// it for ever. Keepalive probes start after a short quiet time and give up
// after a few unanswered ones; the user timeout does the same for data sent
// and never acknowledged, and bounds the probes too. Either way the socket
// fails with ETIMEDOUT within about k_vanished_after. A server that is merely
// quiet answers the probes from its kernel and is never given up.
void
watch_for_a_vanished_host(int fd)
{
  const int on = 1;
  const int idle_s = 4;
  const int interval_s = 2;
  const int probes = 4;
  const auto user_timeout_ms = static_cast<unsigned>(std::chrono::milliseconds(k_vanished_after).count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// Connects a non-blocking socket to `address`. Returns 0 or the errno of the
// refusal; ETIMEDOUT when the deadline passed, EINTR for a signal.
int
connect_one(const addrinfo& address, Deadline deadline, host::UniqueFd& out)
{
  host::UniqueFd fd(
    ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!fd.valid()) {
    return errno;
  }
  const host::SysResult started = host::sys([&] { return ::connect(fd.get(), address.ai_addr, address.ai_addrlen); });
  if (started.error != 0 && started.error != EINPROGRESS) {
    return started.error;
  }
  if (started.error == EINPROGRESS) {
    switch (wait_for(fd.get(), POLLOUT, deadline)) {
      case WaitResult::timed_out:
        return ETIMEDOUT;
      case WaitResult::interrupted:
        return EINTR;
      case WaitResult::ready:
        break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      return errno;
    }
    if (error != 0) {
      return error;
    }
  }
  // A reply waits on the last byte of a frame: no byte may wait for another.
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  watch_for_a_vanished_host(fd.get());
  out = std::move(fd);
  return 0;
}

} // namespace

WaitResult
wait_for(int fd, short events, Deadline deadline)
{
  for (;;) {
    if (pc::signal_pending()) {
      return WaitResult::interrupted;
    }
    const auto now = host::monotonic_now();
    if (now >= deadline) {
      return WaitResult::timed_out;
    }
    const auto slice = std::min<host::MonotonicClock::duration>(deadline - now, k_wait_slice);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
    pollfd p{ fd, events, 0 };
    // Not retried: a signal ends the slice, and the loop looks at it first.
    if (::poll(&p, 1, static_cast<int>(ms)) > 0) {
      return WaitResult::ready;
    }
  }
}

std::unique_ptr<TcpConnection>
TcpConnection::connect(const std::string& host, std::uint16_t port, Deadline deadline, std::string& error)
{
  const std::shared_ptr<Lookup> addresses = resolve(host, port, deadline, error);
  if (!addresses) {
    return nullptr;
  }
  int last = ETIMEDOUT;
  for (const addrinfo* a = addresses->first; a != nullptr; a = a->ai_next) {
    host::UniqueFd fd;
    last = connect_one(*a, deadline, fd);
    if (last == 0) {
      return std::unique_ptr<TcpConnection>(new TcpConnection(std::move(fd)));
    }
    if (last == ETIMEDOUT || last == EINTR) {
      break; // no time left for the other addresses
    }
  }
  error = last == ETIMEDOUT ? "no answer" : last == EINTR ? "interrupted by a signal" : std::strerror(last);
  return nullptr;
}

std::unique_ptr<TcpConnection>
TcpConnection::adopt(host::UniqueFd fd)
{
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  }
  return std::unique_ptr<TcpConnection>(new TcpConnection(std::move(fd)));
}

IoResult
TcpConnection::send_some(std::span<const std::uint8_t> bytes)
{
  if (!m_fd.valid()) {
    return { 0, EBADF };
  }
  const host::SysResult sent = host::sys([&] { return ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
  if (sent.error != 0) {
    return { 0, sent.error };
  }
  return { static_cast<std::size_t>(sent.value), 0 };
}

IoResult
TcpConnection::receive_some(std::span<std::uint8_t> buffer)
{
  if (!m_fd.valid()) {
    return { 0, EBADF };
  }
  const host::SysResult got = host::sys([&] { return ::recv(m_fd.get(), buffer.data(), buffer.size(), 0); });
  if (got.error == EAGAIN) {
    return { 0, 0 };
  }
  if (got.error != 0) {
    return { 0, got.error };
  }
  if (got.value == 0 && !buffer.empty()) {
    return { 0, k_end_of_stream };
  }
  return { static_cast<std::size_t>(got.value), 0 };
}

} // namespace links
