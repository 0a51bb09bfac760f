// A network serial server of our own on a loopback port, in front of kt9sim's
// pseudo-terminal: it serves as a server should (the rate set on the device's
// terminal and acknowledged, bytes carried both ways, IAC doubled) and, once
// the transfer is under way (the device's first words at 38400 bit/s),
// misbehaves as told: floods the client with
// requests or commands, stops reading, leaves a subnegotiation open, or holds
// the client back, or vanishes. It notes the COM-PORT-OPTION commands it was sent, so a
// test can ask whether DTR and RTS were carried.
#pragma once

#include "links/com_port_option.h"
#include "links/telnet_codec.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {

enum class Misbehaviour
{
  none,
  requests_unread,     // IAC DO 99 without end, and reads nothing more
  nop_flood,           // IAC NOP without end, serving all the same
  notify_flood,        // NOTIFY-LINESTATE without end, serving all the same
  open_subnegotiation, // IAC SB 44 and never IAC SE, serving all the same
  suspend,             // FLOWCONTROL-SUSPEND, never resumed
  vanish,              // the host gone without a word: the loopback interface taken down
};

// Takes the loopback interface up or down; false when that is not allowed.
inline bool
set_loopback(bool up)
{
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return done;
}

// Moves this process into a network of its own (its loopback interface up),
// where a test may take the loopback down, and back to its own network when
// it goes. ok() is false when that is not allowed.
class OwnNetwork
{
public:
  OwnNetwork()
    : m_home(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
  {
    m_ok = m_home >= 0 && ::unshare(CLONE_NEWNET) == 0 && set_loopback(true);
  }
  ~OwnNetwork()
  {
    if (m_home >= 0) {
      ::setns(m_home, CLONE_NEWNET);
      ::close(m_home);
    }
  }
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;

  bool ok() const { return m_ok; }

private:
  int m_home;
  bool m_ok = false;
};

class HostileServer final : private links::telnet::Handler
{
public:
  HostileServer(const std::string& device_path, Misbehaviour misbehaviour)
    : m_misbehaviour(misbehaviour)
  {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no listening socket");
    }
    m_url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    m_device = ::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_device < 0) {
      throw std::runtime_error(device_path + ": cannot open");
    }
    termios t{};
    ::tcgetattr(m_device, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(m_device, TCSANOW, &t);
    m_thread = std::thread([this] { run(); });
  }
  ~HostileServer()
  {
    m_stop = true;
    m_thread.join();
    ::close(m_device);
    ::close(m_listener);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  const std::string& url() const { return m_url; }
  // Bytes of its misbehaviour (a flood's) the client's socket has taken.
  std::size_t flooded() const { return m_flooded.load(); }
  // Whether the client sent this COM-PORT-OPTION command ("05 09": DTR off).
  bool heard(const std::string& command)
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands.count(command) > 0;
  }

private:
  void run()
  {
    pollfd listener{ m_listener, POLLIN, 0 };
    while (!m_stop && ::poll(&listener, 1, 20) <= 0) {
    }
    if (m_stop) {
      return;
    }
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // A willing server's offers (as ser2net makes them).
    using namespace links::telnet;
    for (const auto& [verb, option] : { std::pair{ k_will, k_option_suppress_go_ahead },
                                        { k_do, k_option_suppress_go_ahead },
                                        { k_do, k_option_binary },
                                        { k_will, k_option_binary },
                                        { k_do, k_option_com_port } }) {
      append_option(m_out, verb, option);
    }
    std::vector<std::uint8_t> flood;
    while (!m_stop) {
      if (m_vanished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // nothing more, not even a close
        continue;
      }
      const bool misbehaving = m_misbehaving.load();
      const bool reading = !(misbehaving && m_misbehaviour == Misbehaviour::requests_unread);
      const bool writing = !m_out.empty() || (misbehaving && flooding());
      pollfd fds[2] = { { m_client, static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0 },
                        { m_device, POLLIN, 0 } };
      if (::poll(fds, 2, 5) < 0) {
        continue;
      }
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
        return; // the client has gone
      }
      std::uint8_t chunk[4096];
      if (reading && (fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::recv(m_client, chunk, sizeof chunk, 0);
        if (n == 0) {
          return;
        }
        if (n > 0) {
          m_decoder.feed(std::span(chunk, static_cast<std::size_t>(n)), *this);
        }
      }
      if ((fds[1].revents & POLLIN) != 0) {
        const ssize_t n = ::read(m_device, chunk, sizeof chunk);
        if (n > 0) {
          append_data(m_out, std::span(chunk, static_cast<std::size_t>(n)));
          if (m_transferring && !m_misbehaving.exchange(true)) {
            begin_misbehaving();
          }
        }
      }
      bool flood_out = false;
      if (m_out.empty() && misbehaving && flooding()) {
        fill_flood(flood);
        m_out = flood;
        flood_out = true;
      }
      if (!m_out.empty()) {
        const ssize_t n = ::send(m_client, m_out.data(), m_out.size(), MSG_NOSIGNAL);
        if (n > 0) {
          m_out.erase(m_out.begin(), m_out.begin() + n);
          m_flooded += flood_out ? static_cast<std::size_t>(n) : 0;
        }
      }
    }
    ::close(m_client);
  }

  bool flooding() const
  {
    return m_misbehaviour == Misbehaviour::requests_unread || m_misbehaviour == Misbehaviour::nop_flood ||
           m_misbehaviour == Misbehaviour::notify_flood;
  }

  // Once, when the device has first spoken in the transfer.
  void begin_misbehaving()
  {
    using namespace links::telnet;
    if (m_misbehaviour == Misbehaviour::vanish) {
      m_vanished = set_loopback(false);
    } else if (m_misbehaviour == Misbehaviour::open_subnegotiation) {
      m_out.insert(m_out.end(), { k_iac, k_sb, k_option_com_port });
    } else if (m_misbehaviour == Misbehaviour::suspend) {
      append_subnegotiation(m_out, k_option_com_port, std::vector<std::uint8_t>{ 108 });
    }
  }

  void fill_flood(std::vector<std::uint8_t>& flood) const
  {
    using namespace links::telnet;
    flood.clear();
    while (flood.size() < 64 * 1024) {
      switch (m_misbehaviour) {
        case Misbehaviour::requests_unread:
          append_option(flood, k_do, 99);
          break;
        case Misbehaviour::nop_flood:
          flood.insert(flood.end(), { k_iac, k_nop });
          break;
        case Misbehaviour::notify_flood:
          append_subnegotiation(flood, k_option_com_port, std::vector<std::uint8_t>{ 106, 0x60 });
          break;
        default:
          return;
      }
    }
  }

  void on_data(std::span<const std::uint8_t> bytes) override
  {
    // The device's terminal takes what a 9600 bit/s line would; a test's device never falls behind.
    (void)::write(m_device, bytes.data(), bytes.size());
  }
  void on_option(std::uint8_t, std::uint8_t) override {}
  void on_subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override
  {
    if (option != links::telnet::k_option_com_port || payload.empty()) {
      return;
    }
    std::string text;
    for (const std::uint8_t byte : payload) {
      static const char* const k_hex = "0123456789ABCDEF";
      text += text.empty() ? "" : " ";
      text += k_hex[byte >> 4];
      text += k_hex[byte & 15];
    }
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_commands.insert(text);
    }
    std::vector<std::uint8_t> answer(payload.begin(), payload.end());
    answer[0] = static_cast<std::uint8_t>(answer[0] + links::com_port::k_server_offset);
    if (payload[0] == static_cast<std::uint8_t>(links::com_port::Command::set_baudrate) && payload.size() == 5) {
      const std::uint32_t rate = std::uint32_t{ payload[1] } << 24 | std::uint32_t{ payload[2] } << 16 |
                                 std::uint32_t{ payload[3] } << 8 | payload[4];
      termios t{};
      ::tcgetattr(m_device, &t);
      ::cfsetspeed(&t, rate == 38'400 ? B38400 : rate == 19'200 ? B19200 : rate == 4'800 ? B4800 : B9600);
      m_transferring = m_transferring || rate == 38'400;
      ::tcsetattr(m_device, TCSANOW, &t);
    }
    links::telnet::append_subnegotiation(m_out, links::telnet::k_option_com_port, answer);
  }

  Misbehaviour m_misbehaviour;
  std::string m_url;
  int m_listener = -1;
  int m_device = -1;
  int m_client = -1;
  links::telnet::Decoder m_decoder;
  std::vector<std::uint8_t> m_out;
  bool m_transferring = false; // the tool has switched to 38400 bit/s
  std::atomic<bool> m_misbehaving{ false };
  std::atomic<bool> m_stop{ false };
  std::atomic<std::size_t> m_flooded{ 0 };
  bool m_vanished = false;
  std::mutex m_mutex;
  std::set<std::string> m_commands;
  std::thread m_thread;
};

// The most resident memory a process has had (VmHWM), in KB; 0 once it is gone.
inline long
peak_resident_kb(pid_t pid)
{
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) {
    return 0;
  }
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
      break;
    }
  }
  std::fclose(status);
  return kb;
}

} // namespace e2e
