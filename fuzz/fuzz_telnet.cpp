// Arbitrary bytes from a network serial server, cut anywhere, into the
// Telnet decoder, the option negotiation and the COM-PORT-OPTION parser:
// nothing may crash, no answer may grow without bound, and the data bytes
// found, sent back through the encoder, decode to themselves.
#include "links/com_port_option.h"
#include "links/telnet_codec.h"
#include "links/telnet_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

namespace telnet = links::telnet;

class Collector final : public telnet::Handler
{
public:
  void on_data(std::span<const std::uint8_t> bytes) override
  {
    if (bytes.empty()) {
      std::abort();
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  void on_option(std::uint8_t verb, std::uint8_t option) override
  {
    const std::size_t before = replies.size();
    options.receive(verb, option, replies);
    if (replies.size() - before > 3) {
      std::abort(); // one answer at most
    }
  }
  void on_subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override
  {
    if (payload.size() > telnet::k_max_subnegotiation) {
      std::abort();
    }
    if (option == telnet::k_option_com_port) {
      (void)links::com_port::parse_server_message(payload);
    }
  }

  telnet::OptionNegotiation options{ { telnet::k_option_binary, telnet::k_option_suppress_go_ahead,
                                       telnet::k_option_com_port },
                                     { telnet::k_option_binary, telnet::k_option_suppress_go_ahead } };
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> replies;
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
  if (size == 0) {
    return 0;
  }
  // The first byte says where the network cut the rest.
  const std::span<const std::uint8_t> stream(bytes + 1, size - 1);
  const std::size_t cut = stream.empty() ? 0 : bytes[0] % (stream.size() + 1);
  telnet::Decoder decoder;
  Collector collector;
  decoder.feed(stream.first(cut), collector);
  decoder.feed(stream.subspan(cut), collector);
  if (collector.data.size() > stream.size()) {
    std::abort();
  }

  std::vector<std::uint8_t> wire;
  telnet::append_data(wire, collector.data);
  telnet::Decoder again;
  Collector back;
  again.feed(wire, back);
  if (back.data != collector.data) {
    std::abort();
  }
  return 0;
}
