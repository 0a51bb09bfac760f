#include "links/telnet_codec.h"

namespace links::telnet {

void
append_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data)
{
  for (const std::uint8_t byte : data) {
    out.push_back(byte);
    if (byte == k_iac) {
      out.push_back(k_iac);
    }
  }
}

void
append_option(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option)
{
  out.insert(out.end(), { k_iac, verb, option });
}

void
append_subnegotiation(std::vector<std::uint8_t>& out, std::uint8_t option, std::span<const std::uint8_t> payload)
{
  out.insert(out.end(), { k_iac, k_sb, option });
  append_data(out, payload);
  out.insert(out.end(), { k_iac, k_se });
}

void
Decoder::feed(std::span<const std::uint8_t> bytes, Handler& handler)
{
  std::size_t run = 0; // where the data run that is still open began
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t byte = bytes[i];
    switch (m_state) {
      case State::data:
        if (byte != k_iac) {
          continue; // the run goes on
        }
        if (i > run) {
          handler.on_data(bytes.subspan(run, i - run));
        }
        m_state = State::iac;
        break;
      case State::iac:
        if (byte == k_iac) {
          m_state = State::data;
          handler.on_data(bytes.subspan(i, 1));
        } else {
          after_iac(byte, handler);
        }
        break;
      case State::verb:
        m_state = State::data;
        handler.on_option(m_verb, byte);
        break;
      case State::sb_option:
        ++m_sb_length;
        m_sb_option = byte;
        m_payload.clear();
        m_payload_overflow = false;
        m_state = State::sb_payload;
        break;
      case State::sb_payload:
        ++m_sb_length;
        if (byte == k_iac) {
          m_state = State::sb_iac;
        } else {
          payload_byte(byte);
        }
        break;
      case State::sb_iac:
        ++m_sb_length;
        if (byte == k_iac) {
          payload_byte(byte);
          m_state = State::sb_payload;
        } else if (byte == k_se) {
          m_state = State::data;
          if (!m_payload_overflow) {
            handler.on_subnegotiation(m_sb_option, m_payload);
          }
        } else {
          after_iac(byte, handler); // an unterminated subnegotiation is abandoned
        }
        break;
    }
    run = i + 1;
  }
  if (m_state == State::data && run < bytes.size()) {
    handler.on_data(bytes.subspan(run));
  }
}

void
Decoder::after_iac(std::uint8_t byte, Handler& handler)
{
  m_state = State::data;
  if (byte >= k_will && byte <= k_dont) {
    m_verb = byte;
    m_state = State::verb;
  } else if (byte == k_sb) {
    m_state = State::sb_option;
    m_sb_length = 0;
    ++m_sb_begun;
  } else if (byte != k_se) {
    handler.on_command(byte);
  }
}

void
Decoder::payload_byte(std::uint8_t byte)
{
  if (m_payload.size() < k_max_subnegotiation) {
    m_payload.push_back(byte);
  } else {
    m_payload_overflow = true;
  }
}

} // namespace links::telnet
