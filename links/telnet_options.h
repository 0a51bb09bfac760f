// Telnet option negotiation for one connection: which options each side has
// on, and the replies that keep both sides agreed without a loop of
// answers to answers (RFC 1143's method; we never ask to turn an option off,
// so its "want no" states and queue are left out). Pure, like the codec.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace links::telnet {

class OptionNegotiation
{
public:
  // `local`: options we agree to use on our side when asked (DO); `remote`:
  // options we let the other side use (WILL). Every other option is refused.
  OptionNegotiation(std::initializer_list<std::uint8_t> local, std::initializer_list<std::uint8_t> remote);

  // Asks to turn `option` on for our side (WILL) or for the other side (DO),
  // appending the request to `out`; nothing when it is on or already asked.
  // Precondition: the option is one we agree to.
  void request_local(std::uint8_t option, std::vector<std::uint8_t>& out);
  void request_remote(std::uint8_t option, std::vector<std::uint8_t>& out);

  // A WILL, WONT, DO or DONT from the other side: appends our reply to
  // `out` where one is due (an offer or demand we take or refuse, a change
  // we must confirm); an answer to our own request gets none.
  void receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);

  bool local_on(std::uint8_t option) const { return m_options[option].local == State::on; }
  bool remote_on(std::uint8_t option) const { return m_options[option].remote == State::on; }
  // The other side answered our request with a refusal (DONT, WONT), or
  // turned the option off again since.
  bool local_refused(std::uint8_t option) const { return m_options[option].local_refused; }
  bool remote_refused(std::uint8_t option) const { return m_options[option].remote_refused; }

private:
  enum class State : std::uint8_t
  {
    off,
    on,
    asked, // we asked for it, no answer yet
  };
  struct Option
  {
    State local = State::off;
    State remote = State::off;
    bool local_allowed = false;
    bool remote_allowed = false;
    bool local_refused = false;
    bool remote_refused = false;
  };

  static void request(State& state, std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
  // One side of one option: `enable` is WILL or DO as received for it.
  static void answer(State& state, bool allowed, bool& refused, bool enable, std::uint8_t yes, std::uint8_t no,
                     std::uint8_t option, std::vector<std::uint8_t>& out);

  std::array<Option, 256> m_options{};
};

} // namespace links::telnet
