// Telnet's byte stream (RFC 854, 855): data with every IAC (FFh) doubled,
// option commands (IAC WILL/WONT/DO/DONT option) and subnegotiations
// (IAC SB option payload IAC SE, the payload's IACs doubled too). Pure: no
// socket, no clock, so it is tested with tables and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace links::telnet {

inline constexpr std::uint8_t k_se = 240;   // end of subnegotiation
inline constexpr std::uint8_t k_nop = 241;  // no operation
inline constexpr std::uint8_t k_sb = 250;   // start of subnegotiation
inline constexpr std::uint8_t k_will = 251; // the sender will use an option of its side
inline constexpr std::uint8_t k_wont = 252;
inline constexpr std::uint8_t k_do = 253; // the sender asks the other side to use one
inline constexpr std::uint8_t k_dont = 254;
inline constexpr std::uint8_t k_iac = 255; // interpret as command

inline constexpr std::uint8_t k_option_binary = 0;            // RFC 856: 8-bit data as it is
inline constexpr std::uint8_t k_option_echo = 1;              // RFC 857
inline constexpr std::uint8_t k_option_suppress_go_ahead = 3; // RFC 858
inline constexpr std::uint8_t k_option_com_port = 44;         // RFC 2217: COM-PORT-OPTION

// A subnegotiation longer than this is dropped whole: COM-PORT-OPTION's are
// a few bytes, a signature text a few dozen.
inline constexpr std::size_t k_max_subnegotiation = 256;

// Appends `data` to `out` with every IAC doubled.
void append_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data);
// Appends IAC `verb` `option`; verb is one of k_will, k_wont, k_do, k_dont.
void append_option(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option);
// Appends IAC SB `option` `payload` IAC SE, with the payload's IACs doubled.
void append_subnegotiation(std::vector<std::uint8_t>& out, std::uint8_t option, std::span<const std::uint8_t> payload);

// What the decoder finds, in stream order.
class Handler
{
public:
  virtual ~Handler() = default;
  // A run of data bytes, IACs undoubled; never empty.
  virtual void on_data(std::span<const std::uint8_t> bytes) = 0;
  // IAC WILL/WONT/DO/DONT option.
  virtual void on_option(std::uint8_t verb, std::uint8_t option) = 0;
  // A whole subnegotiation's option and payload, IACs undoubled.
  virtual void on_subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) = 0;
  // Any other command after IAC (NOP, GA, BRK, AYT, ...): nothing a serial
  // link acts on, told for completeness.
  virtual void on_command(std::uint8_t /*command*/) {}
};

class Decoder
{
public:
  // Decodes `bytes`, which continue the bytes fed before: a command may be
  // split anywhere. Calls `handler` in stream order. A stray SE is dropped;
  // IAC followed by anything but SE or IAC inside a subnegotiation ends it
  // unreported and counts as that command; an overlong subnegotiation is
  // dropped whole.
  void feed(std::span<const std::uint8_t> bytes, Handler& handler);

  // Whether the bytes fed so far end inside a subnegotiation (after IAC SB,
  // before its IAC SE), and how many bytes of it have come, those past the
  // kept length included: a caller can give up on one that never ends.
  bool in_subnegotiation() const { return m_state >= State::sb_option; }
  std::size_t subnegotiation_length() const { return m_sb_length; }
  // How many subnegotiations have begun, to tell one open one from the next.
  std::uint64_t subnegotiations_begun() const { return m_sb_begun; }

private:
  enum class State : std::uint8_t
  {
    data,
    iac,       // after IAC
    verb,      // after IAC WILL/WONT/DO/DONT, the option byte next
    sb_option, // after IAC SB
    sb_payload,
    sb_iac, // after IAC inside a subnegotiation
  };

  void after_iac(std::uint8_t byte, Handler& handler);
  void payload_byte(std::uint8_t byte);

  State m_state = State::data;
  std::uint8_t m_verb = 0;
  std::uint8_t m_sb_option = 0;
  std::vector<std::uint8_t> m_payload;
  bool m_payload_overflow = false;
  std::size_t m_sb_length = 0;
  std::uint64_t m_sb_begun = 0;
};

} // namespace links::telnet
