#include "links/rfc2217_client.h"

#include "links/com_port_option.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <utility>

namespace links {

namespace {

using telnet::k_option_binary;
using telnet::k_option_com_port;
using telnet::k_option_suppress_go_ahead;

// What may wait for a socket that does not take it: far more than a
// download sends in the time a healthy server needs to catch up (17 s of
// line time at 38400 bit/s), and small beside a process's memory. A server
// that lets more pile up reads nothing of what we send.
constexpr std::size_t k_max_waiting = 64 * 1024;
// The most read per call: at 1 ms a poll, over a thousand times what a line
// at 115200 bit/s carries, yet a few microseconds of decoding, so a server
// that floods us cannot keep the PC (or a signal) waiting.
constexpr std::size_t k_most_read = 16 * 1024;
// COM-PORT-OPTION's subnegotiations are a few bytes, a signature a few
// dozen, and a server sends each whole: one that is still open past either
// bound will never end, and every byte after it would vanish into it.
constexpr std::size_t k_most_open_subnegotiation = 1024;
constexpr auto k_subnegotiation_patience = std::chrono::seconds{ 2 };
// A server may hold us back a moment (its buffer toward a slow line); a
// hold this long is worth telling.
constexpr auto k_suspension_told_after = std::chrono::seconds{ 3 };
// At the close, the longest wait for a server to take any of what is left.
constexpr auto k_close_progress = std::chrono::milliseconds{ 50 };
// The server's text kept from the set-up, for the message when it fails.
constexpr std::size_t k_max_text = 200;

std::string
seconds_text(std::chrono::milliseconds patience)
{
  const auto tenths = (patience.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text.append(".").append(std::to_string(tenths % 10));
  }
  return text.append(" s");
}

// Why the connection ended, from the error of the call that found it out. A
// reset or a write to a closed connection is the server closing it too: which
// of them we see depends only on timing.
std::string
gone_text(int error)
{
  if (error == k_end_of_stream || error == ECONNRESET || error == EPIPE) {
    return "the server closed the connection";
  }
  // The keepalive probes or the data sent went unanswered (see TcpConnection).
  if (error == ETIMEDOUT || error == EHOSTUNREACH) {
    return "the server's host stopped answering";
  }
  return std::strerror(error);
}

} // namespace

// A setting's value as a message says it.
std::string
Rfc2217Client::data_size_text(std::uint8_t value)
{
  return std::to_string(value) + " data bits";
}

std::string
Rfc2217Client::parity_text(std::uint8_t value)
{
  static const char* const k_names[] = { "?", "no", "odd", "even", "mark", "space" };
  return std::string(value < std::size(k_names) ? k_names[value] : "?") + " parity";
}

std::string
Rfc2217Client::stop_size_text(std::uint8_t value)
{
  return value == 1 ? "1 stop bit" : (value == 3 ? std::string("1.5") : std::to_string(value)) + " stop bits";
}

Rfc2217Client::Rfc2217Client(std::unique_ptr<TcpConnection> connection, std::string name, Report report)
  : m_connection(std::move(connection))
  , m_name(std::move(name))
  , m_report(report ? std::move(report) : Report{ [](std::string_view) {} })
  , m_options({ k_option_binary, k_option_suppress_go_ahead, k_option_com_port },
              { k_option_binary, k_option_suppress_go_ahead })
{
}

std::unique_ptr<Rfc2217Client>
Rfc2217Client::open(const NetworkAddress& address, const PortFormat& format, Patience patience, Report report,
                    std::string& error)
{
  std::unique_ptr<TcpConnection> connection =
    TcpConnection::connect(address.host, address.port, std::chrono::steady_clock::now() + patience.connect, error);
  if (!connection) {
    if (error == "no answer") {
      error = "no connection within " + seconds_text(patience.connect);
    }
    return nullptr;
  }
  return negotiate(std::move(connection), rfc2217_url(address), format, patience.negotiation, std::move(report), error);
}

std::unique_ptr<Rfc2217Client>
Rfc2217Client::negotiate(std::unique_ptr<TcpConnection> connection, std::string name, const PortFormat& format,
                         std::chrono::milliseconds patience, Report report, std::string& error)
{
  std::unique_ptr<Rfc2217Client> client(new Rfc2217Client(std::move(connection), std::move(name), std::move(report)));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (const std::uint8_t option : { k_option_binary, k_option_suppress_go_ahead }) {
    client->m_options.request_local(option, client->m_out);
    client->m_options.request_remote(option, client->m_out);
  }
  client->m_options.request_local(k_option_com_port, client->m_out);
  client->flush();
  for (;;) {
    if (client->read_available()) {
      client->advance_setup(format);
    }
    if (!client->is_open()) {
      error = client->m_gone + client->said();
      return nullptr;
    }
    if (const std::optional<std::string> failure = client->setup_failure()) {
      error = *failure + client->said();
      return nullptr;
    }
    if (client->m_stage == Stage::running) {
      client->m_text.clear();
      return client;
    }
    switch (wait_for(client->fd(), POLLIN, deadline)) {
      case WaitResult::ready:
        break;
      case WaitResult::interrupted:
        error = "interrupted by a signal";
        return nullptr;
      case WaitResult::timed_out:
        error = client->unfinished_setup() + " within " + seconds_text(patience) + client->said();
        return nullptr;
    }
  }
}

void
Rfc2217Client::advance_setup(const PortFormat& format)
{
  if (m_stage == Stage::options && m_options.local_on(k_option_com_port) && m_options.local_on(k_option_binary) &&
      m_options.remote_on(k_option_binary)) {
    m_stage = Stage::acknowledging;
    m_settings_sent_at = std::chrono::steady_clock::now();
    send_settings(format);
  }
  if (m_stage == Stage::running && m_round_trip == std::chrono::nanoseconds::zero()) {
    m_round_trip = std::chrono::steady_clock::now() - m_settings_sent_at;
  }
  flush();
}

std::string
Rfc2217Client::unfinished_setup() const
{
  if (m_stage == Stage::acknowledging) {
    return "the server did not acknowledge the rate";
  }
  if (m_options.local_on(k_option_com_port)) {
    return "the server did not agree to binary transmission";
  }
  if (m_heard) {
    return "the server did not take COM-PORT-OPTION (RFC 2217)";
  }
  return "no answer to the Telnet negotiation";
}

std::optional<std::string>
Rfc2217Client::setup_failure() const
{
  if (m_options.local_refused(k_option_com_port)) {
    return "the server refuses COM-PORT-OPTION (RFC 2217)";
  }
  if (m_options.local_refused(k_option_binary) || m_options.remote_refused(k_option_binary)) {
    return "the server refuses binary transmission";
  }
  return std::nullopt;
}

// The server's own words from the set-up, printable and on one line.
std::string
Rfc2217Client::said() const
{
  std::string text;
  for (const char c : m_text) {
    const auto u = static_cast<unsigned char>(c);
    text.push_back(u == '\r' || u == '\n' || u == '\t' ? ' ' : (u >= 0x20 && u < 0x7F) ? c : '?');
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  return ": " + text;
}

void
Rfc2217Client::send_settings(const PortFormat& format)
{
  using com_port::Command;
  command(com_port::command(Command::set_control, com_port::k_control_no_flow_control));
  command(com_port::command(Command::set_control, com_port::k_control_inbound_no_flow_control));
  command(com_port::command(Command::set_linestate_mask, 0));
  command(com_port::command(Command::set_modemstate_mask, 0));
  command(com_port::command(Command::purge_data, com_port::k_purge_both));
  set_format(format);
}

void
Rfc2217Client::command(std::vector<std::uint8_t> payload)
{
  telnet::append_subnegotiation(m_out, k_option_com_port, payload);
}

void
Rfc2217Client::send_data(std::span<const std::uint8_t> bytes)
{
  if (!is_open()) {
    m_lost += bytes.size();
    return;
  }
  telnet::append_data(m_out, bytes);
  flush();
  backlog_within_limit();
}

bool
Rfc2217Client::backlog_within_limit()
{
  if (!is_open() || m_out.size() - m_out_sent <= k_max_waiting) {
    return is_open();
  }
  connection_lost("the server reads nothing of what we send (" + std::to_string(k_max_waiting / 1024) +
                  " KB wait for it)");
  return false;
}

void
Rfc2217Client::set_format(const PortFormat& format)
{
  using com_port::Command;
  if (!is_open()) {
    return;
  }
  const bool all = !m_asked.has_value();
  if (all || m_asked->rate != format.rate) {
    command(com_port::set_baudrate(format.rate));
    m_rates_asked.push_back(format.rate);
  }
  if (all || m_asked->data_bits != format.data_bits) {
    command(com_port::command(Command::set_datasize, com_port::datasize_value(format)));
    m_data_size.asked.push_back(com_port::datasize_value(format));
  }
  if (all || m_asked->parity != format.parity) {
    command(com_port::command(Command::set_parity, com_port::parity_value(format.parity)));
    m_parity.asked.push_back(com_port::parity_value(format.parity));
  }
  if (all || m_asked->stop_bits != format.stop_bits || m_asked->data_bits != format.data_bits) {
    command(com_port::command(Command::set_stopsize, com_port::stopsize_value(format)));
    m_stop_size.asked.push_back(com_port::stopsize_value(format));
  }
  m_asked = format;
  flush();
  backlog_within_limit();
}

void
Rfc2217Client::set_modem_lines(bool dtr, bool rts)
{
  using com_port::Command;
  if (!is_open()) {
    return;
  }
  if (m_dtr != dtr) {
    command(com_port::command(Command::set_control, dtr ? com_port::k_control_dtr_on : com_port::k_control_dtr_off));
    m_dtr = dtr;
  }
  if (m_rts != rts) {
    command(com_port::command(Command::set_control, rts ? com_port::k_control_rts_on : com_port::k_control_rts_off));
    m_rts = rts;
  }
  flush();
  backlog_within_limit();
}

bool
Rfc2217Client::receive(std::vector<std::uint8_t>& data)
{
  if (!is_open()) {
    return false;
  }
  const bool open = read_available();
  data.insert(data.end(), m_arrived.begin(), m_arrived.end());
  m_arrived.clear();
  // A subnegotiation left open is given up on in time even when nothing
  // more comes.
  if (!open || !subnegotiation_within_bounds()) {
    return false;
  }
  flush();
  note_suspension();
  return is_open();
}

void
Rfc2217Client::note_suspension()
{
  if (m_suspended && !m_suspension_reported &&
      std::chrono::steady_clock::now() - m_suspended_at >= k_suspension_told_after) {
    m_suspension_reported = true;
    m_report(m_name + ": the server has held back what the COM port sends for " +
             std::to_string(std::chrono::seconds(k_suspension_told_after).count()) +
             " s (FLOWCONTROL-SUSPEND); it waits for the server");
  }
}

bool
Rfc2217Client::read_available()
{
  std::array<std::uint8_t, 4096> chunk{};
  for (std::size_t taken = 0; is_open() && taken < k_most_read;) {
    const IoResult got = m_connection->receive_some(chunk);
    taken += got.count;
    m_heard = m_heard || got.count > 0;
    m_decoder.feed(std::span(chunk.data(), got.count), *this);
    if (got.error != 0) {
      connection_lost(gone_text(got.error));
      return false;
    }
    // Our answers (a refusal for every option offered) wait for a server
    // that may read none of them.
    if (!backlog_within_limit() || !subnegotiation_within_bounds()) {
      return false;
    }
    if (got.count < chunk.size()) {
      break;
    }
  }
  return is_open();
}

bool
Rfc2217Client::subnegotiation_within_bounds()
{
  if (!m_decoder.in_subnegotiation()) {
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (m_subnegotiation_seen != m_decoder.subnegotiations_begun()) {
    m_subnegotiation_seen = m_decoder.subnegotiations_begun();
    m_subnegotiation_seen_at = now;
  }
  if (m_decoder.subnegotiation_length() <= k_most_open_subnegotiation &&
      now - m_subnegotiation_seen_at < k_subnegotiation_patience) {
    return true;
  }
  connection_lost("the server began a Telnet subnegotiation and never ended it");
  return false;
}

void
Rfc2217Client::flush()
{
  while (is_open() && !m_suspended && m_out_sent < m_out.size()) {
    const IoResult sent = m_connection->send_some(std::span(m_out).subspan(m_out_sent));
    m_out_sent += sent.count;
    if (sent.error == EAGAIN) {
      break;
    }
    if (sent.error != 0) {
      connection_lost(gone_text(sent.error));
      return;
    }
  }
  if (m_out_sent == m_out.size()) {
    m_out.clear();
    m_out_sent = 0;
  }
}

void
Rfc2217Client::connection_lost(const std::string& why)
{
  if (!is_open()) {
    return;
  }
  // A server that refuses us often says why just before it closes: what it
  // sent is still there to read after a failed send (a bounded amount: a
  // server may also be flooding us).
  std::array<std::uint8_t, 4096> chunk{};
  for (std::size_t taken = 0; taken < k_most_read;) {
    const IoResult got = m_connection->receive_some(chunk);
    if (got.count == 0) {
      break;
    }
    taken += got.count;
    m_decoder.feed(std::span(chunk.data(), got.count), *this);
  }
  m_gone = why;
  m_lost += m_out.size() - m_out_sent;
  m_out.clear();
  m_out_sent = 0;
  m_connection->close();
  if (m_stage == Stage::running) {
    m_report(m_name + ": " + m_gone + "; the line is dead");
  }
}

void
Rfc2217Client::close(Deadline deadline)
{
  // A server that has taken nothing for a moment will take nothing more: the
  // end of a run (a signal's too) does not wait the whole patience for it.
  while (is_open() && m_out_sent < m_out.size() && !m_suspended &&
         wait_for(fd(), POLLOUT, std::min(deadline, host::monotonic_now() + k_close_progress)) == WaitResult::ready) {
    flush();
  }
  m_connection->close();
}

void
Rfc2217Client::on_data(std::span<const std::uint8_t> bytes)
{
  if (m_stage == Stage::running) {
    m_arrived.insert(m_arrived.end(), bytes.begin(), bytes.end());
    return;
  }
  // Before the rate is acknowledged the bytes predate the purge: only a
  // server's message among them is kept.
  for (const std::uint8_t byte : bytes) {
    if (m_text.size() < k_max_text) {
      m_text.push_back(static_cast<char>(byte));
    }
  }
}

void
Rfc2217Client::on_option(std::uint8_t verb, std::uint8_t option)
{
  m_options.receive(verb, option, m_out);
}

// Answers come in the order of the requests, but a server may leave one
// out: an answer that matches a later request settles the ones before it.
void
Rfc2217Client::rate_answered(std::uint32_t rate)
{
  if (m_rates_asked.empty()) {
    return; // not an answer to us
  }
  const auto match = std::find(m_rates_asked.begin(), m_rates_asked.end(), rate);
  if (match != m_rates_asked.end()) {
    m_rates_asked.erase(m_rates_asked.begin(), match + 1);
  } else {
    if (rate != 0) {
      m_report(m_name + ": asked for " + std::to_string(m_rates_asked.front()) + " bit/s, the server set " +
               std::to_string(rate) + " bit/s");
    }
    m_rates_asked.pop_front();
  }
  if (m_stage == Stage::acknowledging && m_rates_asked.empty()) {
    m_stage = Stage::running;
  }
}

// As for the rate; a server that sets another value is told once per setting.
void
Rfc2217Client::setting_answered(Answered& setting, std::uint8_t value)
{
  if (setting.asked.empty() || value == 0) {
    return; // not an answer to us, or a server telling its setting without one
  }
  const auto match = std::find(setting.asked.begin(), setting.asked.end(), value);
  if (match != setting.asked.end()) {
    setting.asked.erase(setting.asked.begin(), match + 1);
    return;
  }
  if (!setting.reported) {
    setting.reported = true;
    m_report(m_name + ": asked for " + setting.text(setting.asked.front()) + ", the server set " + setting.text(value));
  }
  setting.asked.pop_front();
}

void
Rfc2217Client::on_subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload)
{
  using com_port::Command;
  if (option != k_option_com_port) {
    return;
  }
  const std::optional<com_port::ServerMessage> message = com_port::parse_server_message(payload);
  if (!message) {
    return;
  }
  switch (message->command) {
    case Command::set_baudrate:
      rate_answered(message->value);
      return;
    case Command::set_datasize:
      setting_answered(m_data_size, static_cast<std::uint8_t>(message->value));
      return;
    case Command::set_parity:
      setting_answered(m_parity, static_cast<std::uint8_t>(message->value));
      return;
    case Command::set_stopsize:
      setting_answered(m_stop_size, static_cast<std::uint8_t>(message->value));
      return;
    case Command::flowcontrol_suspend:
      if (!m_suspended) {
        m_suspended_at = std::chrono::steady_clock::now();
      }
      m_suspended = true;
      return;
    case Command::flowcontrol_resume:
      m_suspended = false;
      return;
    default:
      return; // other acknowledgements and notifications change nothing here
  }
}

} // namespace links
