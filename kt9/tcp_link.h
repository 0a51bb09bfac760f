// kt9sim's end of the cable as a TCP server on a loopback address, for an
// emulator's null-modem serial port (DOSBox: "serial1=nullmodem
// server:127.0.0.1 port:N transparent:1"). The connection carries the bytes
// alone, paced by the emulator at the rate its program set, but never the
// rate itself: the device takes every byte as sent at its own setting, so it
// answers at whatever rate the tool tries first.
//
// One tool at a time: while one is connected, another waits in the backlog
// until the first one goes. Bytes the device sends while no tool is
// connected are lost and counted.
#pragma once

#include "host/unique_fd.h"
#include "kt9/tool_link.h"

#include <memory>
#include <string>

namespace kt9 {

class TcpLink final : public ToolLink
{
public:
  // Listens on `address`, "HOST:PORT" with HOST a loopback address
  // ("127.0.0.1", "localhost") and PORT a number (0: any free one). Returns
  // nullptr and a message in `error` when it cannot.
  static std::unique_ptr<TcpLink> listen(const std::string& address, std::string& error);
  // Whether `address` has that form; a message in `error` when not.
  static bool valid_address(const std::string& address, std::string& error);
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // "127.0.0.1:PORT", with the port actually bound.
  const std::string& address() const { return m_address; }

  // The connection while there is one, else the listening socket.
  int wait_fd() const override { return m_client.valid() ? m_client.get() : m_listener.get(); }
  // Takes a waiting connection, or reads from the one there is; a closed
  // connection is dropped and the next one awaited.
  long read_from_tool(std::uint8_t* buffer, std::size_t size) override;
  std::optional<pc::LineFormat> tool_format() const override { return std::nullopt; }
  std::uint64_t lost_bytes() const override { return m_lost; }

  void deliver(pc::LineByte byte) override;
  // A null-modem connection carries no modem lines.
  void set_modem_status(bool /*cts*/, bool /*dsr*/) override {}

private:
  TcpLink(host::UniqueFd listener, std::string address);

  host::UniqueFd m_listener;
  host::UniqueFd m_client;
  std::string m_address;
  std::uint64_t m_lost = 0;
};

} // namespace kt9
