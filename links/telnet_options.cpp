#include "links/telnet_options.h"

#include "links/telnet_codec.h"

namespace links::telnet {

OptionNegotiation::OptionNegotiation(std::initializer_list<std::uint8_t> local,
                                     std::initializer_list<std::uint8_t> remote)
{
  for (const std::uint8_t option : local) {
    m_options[option].local_allowed = true;
  }
  for (const std::uint8_t option : remote) {
    m_options[option].remote_allowed = true;
  }
}

void
OptionNegotiation::request_local(std::uint8_t option, std::vector<std::uint8_t>& out)
{
  request(m_options[option].local, k_will, option, out);
}

void
OptionNegotiation::request_remote(std::uint8_t option, std::vector<std::uint8_t>& out)
{
  request(m_options[option].remote, k_do, option, out);
}

void
OptionNegotiation::request(State& state, std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out)
{
  if (state == State::off) {
    state = State::asked;
    append_option(out, verb, option);
  }
}

void
OptionNegotiation::receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out)
{
  Option& o = m_options[option];
  switch (verb) {
    case k_will:
    case k_wont:
      answer(o.remote, o.remote_allowed, o.remote_refused, verb == k_will, k_do, k_dont, option, out);
      break;
    case k_do:
    case k_dont:
      answer(o.local, o.local_allowed, o.local_refused, verb == k_do, k_will, k_wont, option, out);
      break;
    default:
      break;
  }
}

void
OptionNegotiation::answer(State& state, bool allowed, bool& refused, bool enable, std::uint8_t yes, std::uint8_t no,
                          std::uint8_t option, std::vector<std::uint8_t>& out)
{
  if (enable) {
    if (state == State::asked) {
      state = State::on; // the answer to our request
      refused = false;
    } else if (state == State::off) {
      state = allowed ? State::on : State::off;
      append_option(out, allowed ? yes : no, option);
    }
    return;
  }
  if (state == State::on) {
    append_option(out, no, option); // a change we confirm
  }
  if (state != State::off) {
    refused = true;
  }
  state = State::off;
}

} // namespace links::telnet
