// A client of a network serial server that speaks Telnet with
// COM-PORT-OPTION (RFC 2217): it sets the server's port (rate, frame, DTR,
// RTS) and carries the port's bytes both ways, IAC-escaped. The server
// applies a setting when it reads it, even to bytes still waiting for its
// line: letting them drain first is the caller's business.
#pragma once

#include "links/network_address.h"
#include "links/port_format.h"
#include "links/tcp_connection.h"
#include "links/telnet_codec.h"
#include "links/telnet_options.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace links {

class Rfc2217Client final : private telnet::Handler
{
public:
  // Where trouble during the run is told (the connection lost, a rate the
  // server would not set, output that stalled), once per kind.
  using Report = std::function<void(std::string_view message)>;

  // How long the connection, and then the negotiation, may take.
  struct Patience
  {
    std::chrono::milliseconds connect{ 5'000 };
    std::chrono::milliseconds negotiation{ 5'000 };
  };

  // Connects to the server at `address` and sets up the session (see
  // negotiate). Returns the client, or nullptr and `error` = the reason,
  // without the address.
  static std::unique_ptr<Rfc2217Client> open(const NetworkAddress& address, const PortFormat& format, Patience patience,
                                             Report report, std::string& error);

  // Sets up the session on a connection that is open: asks for BINARY both
  // ways, SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION on our side, and
  // once the server has taken COM-PORT-OPTION and BINARY, turns flow control
  // and the line and modem notifications off, purges both of the server's
  // buffers and sets its port to `format`. Done when the server has
  // acknowledged the rate; what the port received before is dropped. The
  // other acknowledgements are not waited for: servers answer some of them
  // with something else, or not at all. `name` heads messages.
  // Returns nullptr and `error` when the server refuses COM-PORT-OPTION or
  // BINARY, closes the connection (with the text it sent, such as "Device
  // open failure: ..."), or has not done all this within `patience`.
  static std::unique_ptr<Rfc2217Client> negotiate(std::unique_ptr<TcpConnection> connection, std::string name,
                                                  const PortFormat& format, std::chrono::milliseconds patience,
                                                  Report report, std::string& error);

  ~Rfc2217Client() override = default;
  Rfc2217Client(const Rfc2217Client&) = delete;
  Rfc2217Client& operator=(const Rfc2217Client&) = delete;

  // "rfc2217://HOST:PORT", as messages name it.
  const std::string& name() const { return m_name; }
  bool is_open() const { return m_connection->is_open(); }
  // The socket while it is open, for waiting on input; -1 after.
  int fd() const { return m_connection->fd(); }
  // How long the server took to acknowledge the rate during set-up: the
  // network's round trip and the server's own time.
  std::chrono::nanoseconds round_trip() const { return m_round_trip; }

  // Sends the data bytes (IAC doubled) after everything sent before. What
  // the socket cannot take now waits, up to a limit: a server that lets more
  // than that wait (it reads nothing of what we send) is given up, the line
  // is dead. Nothing when the connection is gone.
  void send_data(std::span<const std::uint8_t> bytes);
  // Sets the server's port to `format`: the commands for what differs from
  // the format last asked, rate first. An acknowledged rate other than the
  // one asked is reported, and so is (once each) a data size, parity or stop
  // size; a missing acknowledgement is not (one that matches a later request
  // settles those before it).
  void set_format(const PortFormat& format);
  // Drives DTR and RTS (true: on); only a line that changes is commanded.
  void set_modem_lines(bool dtr, bool rts);

  // Reads what has arrived, a bounded amount per call (a server that floods
  // us gets no more of our time than one that does not), and answers what
  // needs an answer; appends the port's data bytes to `data`, never more
  // than that bound. Returns false once the connection is gone or given up:
  // closed by the server, reset, failed, a host that stopped answering (see
  // TcpConnection), a server that reads nothing of what we send (our answers
  // pile up past the limit), or a subnegotiation it never ends (past a bound
  // of length or time). That is reported once, and the client stays closed.
  // A FLOWCONTROL-SUSPEND that has lasted some seconds is reported once.
  bool receive(std::vector<std::uint8_t>& data);
  // Sends what is waiting, as far as the socket takes it now.
  void flush();

  // Waits until `deadline` at most for what is waiting to be sent, then
  // closes the connection. Idempotent.
  void close(Deadline deadline);

  // Data bytes lost: the connection was gone, or the server stopped taking them.
  std::uint64_t lost_bytes() const { return m_lost; }

private:
  enum class Stage : std::uint8_t
  {
    options,       // waiting for the server to take COM-PORT-OPTION and BINARY
    acknowledging, // the port's settings sent; waiting for the rate's acknowledgement
    running,
  };

  Rfc2217Client(std::unique_ptr<TcpConnection> connection, std::string name, Report report);

  void on_data(std::span<const std::uint8_t> bytes) override;
  void on_option(std::uint8_t verb, std::uint8_t option) override;
  void on_subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override;

  // Reads and decodes once; false when the connection is gone (`m_gone` says why).
  bool read_available();
  // Takes the set-up a step on when the server's answers allow it.
  void advance_setup(const PortFormat& format);
  // Why the set-up cannot finish, or nullopt while it may still.
  std::optional<std::string> setup_failure() const;
  // What the set-up still waits for, when time has run out.
  std::string unfinished_setup() const;
  std::string said() const;
  void send_settings(const PortFormat& format);
  // A setting whose answers are compared with what was asked.
  struct Answered
  {
    std::string (*text)(std::uint8_t value); // the value as a message says it
    std::deque<std::uint8_t> asked;          // not yet answered
    bool reported = false;                   // a mismatch is told once
  };
  static std::string data_size_text(std::uint8_t value);
  static std::string parity_text(std::uint8_t value);
  static std::string stop_size_text(std::uint8_t value);
  void rate_answered(std::uint32_t rate);
  void setting_answered(Answered& setting, std::uint8_t value);
  void command(std::vector<std::uint8_t> payload);
  // Gives a server up whose unsent output has passed the limit; false then.
  bool backlog_within_limit();
  // Gives up on a subnegotiation that has not ended in time or length.
  bool subnegotiation_within_bounds();
  void note_suspension();
  void connection_lost(const std::string& why);

  std::unique_ptr<TcpConnection> m_connection;
  std::string m_name;
  Report m_report;
  telnet::Decoder m_decoder;
  telnet::OptionNegotiation m_options;
  Stage m_stage = Stage::options;
  std::vector<std::uint8_t> m_out; // waiting to be sent, from m_out_sent on
  std::size_t m_out_sent = 0;
  bool m_suspended = false;            // the server asked us to hold what we send
  std::vector<std::uint8_t> m_arrived; // the port's bytes, until receive() hands them on
  std::string m_text;                  // data that came during the set-up: the server's message, if any
  bool m_heard = false;                // anything at all came
  std::string m_gone;                  // why the connection ended, once it has
  std::optional<PortFormat> m_asked;
  std::deque<std::uint32_t> m_rates_asked; // not yet acknowledged
  Answered m_data_size{ data_size_text, {} };
  Answered m_parity{ parity_text, {} };
  Answered m_stop_size{ stop_size_text, {} };
  std::optional<bool> m_dtr;
  std::optional<bool> m_rts;
  std::chrono::steady_clock::time_point m_settings_sent_at{};
  std::chrono::nanoseconds m_round_trip{ 0 };
  std::uint64_t m_lost = 0;
  std::chrono::steady_clock::time_point m_suspended_at{};
  bool m_suspension_reported = false;
  std::uint64_t m_subnegotiation_seen = 0; // the open one's number, when it was first seen open
  std::chrono::steady_clock::time_point m_subnegotiation_seen_at{};
};

} // namespace links
