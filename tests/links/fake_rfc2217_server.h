// A serial server's end of a connection, played by the test: a socket pair
// whose other end the client adopts. What the client sends is decoded into
// lines ("WILL 0", "sb 44 01 00 00 25 80", "data 41 FF"), so a test reads
// the conversation as a script.
#pragma once

#include "hex_bytes.h"
#include "host/unique_fd.h"
#include "links/com_port_option.h"
#include "links/tcp_connection.h"
#include "links/telnet_codec.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace links_test {

using Bytes = std::vector<std::uint8_t>;

// The server's answer to SET-BAUDRATE, as a whole Telnet subnegotiation.
inline Bytes
rate_answer(std::uint32_t rate)
{
  Bytes payload = links::com_port::set_baudrate(rate);
  payload[0] = static_cast<std::uint8_t>(payload[0] + links::com_port::k_server_offset);
  Bytes wire;
  links::telnet::append_subnegotiation(wire, links::telnet::k_option_com_port, payload);
  return wire;
}

// What a server that takes everything says first: the offers ser2net makes.
inline Bytes
willing_greeting()
{
  using namespace links::telnet;
  Bytes wire;
  for (const auto& [verb, option] : { std::pair{ k_will, k_option_suppress_go_ahead },
                                      { k_do, k_option_suppress_go_ahead },
                                      { k_will, k_option_echo },
                                      { k_dont, k_option_echo },
                                      { k_do, k_option_binary },
                                      { k_will, k_option_binary },
                                      { k_do, k_option_com_port } }) {
    append_option(wire, verb, option);
  }
  return wire;
}

class FakeServer final : private links::telnet::Handler
{
public:
  FakeServer()
  {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "no socket pair";
      return;
    }
    m_server = host::UniqueFd(ends[0]);
    m_client_end = host::UniqueFd(ends[1]);
  }

  // The client's end, once.
  std::unique_ptr<links::TcpConnection> connection() { return links::TcpConnection::adopt(std::move(m_client_end)); }

  void write(const Bytes& bytes) const
  {
    ASSERT_EQ(::send(m_server.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void write_data(const Bytes& data) const
  {
    Bytes wire;
    links::telnet::append_data(wire, data);
    write(wire);
  }
  // Writes what the socket takes now, without waiting; returns how much.
  std::size_t write_some(const Bytes& bytes) const
  {
    const ssize_t n = ::send(m_server.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  void close() { m_server.reset(); }

  // Reads what the client sent until a line starting with `prefix` is among
  // it, or a second passed. Returns every line heard so far and forgets them.
  std::vector<std::string> hear_until(const std::string& prefix)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!has(prefix) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ m_server.get(), POLLIN, 0 };
      if (::poll(&p, 1, 20) > 0 && !read_once()) {
        break;
      }
    }
    return take();
  }
  // What has arrived by now.
  std::vector<std::string> hear()
  {
    pollfd p{ m_server.get(), POLLIN, 0 };
    while (::poll(&p, 1, 0) > 0 && read_once()) {
    }
    return take();
  }

private:
  bool has(const std::string& prefix) const
  {
    for (const std::string& line : m_lines) {
      if (line.rfind(prefix, 0) == 0) {
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> take()
  {
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
  }
  bool read_once()
  {
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(m_server.get(), chunk, sizeof chunk);
    if (n <= 0) {
      return false;
    }
    m_decoder.feed(std::span(chunk, static_cast<std::size_t>(n)), *this);
    return true;
  }

  void on_data(std::span<const std::uint8_t> bytes) override
  {
    if (m_lines.empty() || m_lines.back().rfind("data ", 0) != 0) {
      m_lines.emplace_back("data");
    }
    m_lines.back().append(" ").append(hex_bytes(bytes));
  }
  void on_option(std::uint8_t verb, std::uint8_t option) override
  {
    static const char* const k_verbs[] = { "WILL", "WONT", "DO", "DONT" };
    m_lines.push_back(std::string(k_verbs[verb - links::telnet::k_will]) + " " + std::to_string(option));
  }
  void on_subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override
  {
    m_lines.push_back("sb " + std::to_string(option) + " " + hex_bytes(payload));
  }

  host::UniqueFd m_server;
  host::UniqueFd m_client_end;
  links::telnet::Decoder m_decoder;
  std::vector<std::string> m_lines;
};

} // namespace links_test
