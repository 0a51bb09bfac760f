// Option negotiation: what each side ends up with, and which answers go out,
// for the sequences servers send (crossing offers, refusals, changes of mind).
#include "links/telnet_codec.h"
#include "links/telnet_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace telnet = links::telnet;
using telnet::k_do;
using telnet::k_dont;
using telnet::k_option_binary;
using telnet::k_option_com_port;
using telnet::k_option_echo;
using telnet::k_option_suppress_go_ahead;
using telnet::k_will;
using telnet::k_wont;

constexpr std::uint8_t k_request_local = 1; // our own WILL, not received
constexpr std::uint8_t k_request_remote = 2;

struct Step
{
  std::uint8_t verb; // received verb, or one of the k_request_ markers
  std::uint8_t option;
};

struct NegotiationCase
{
  const char* what;
  std::vector<Step> steps;
  std::vector<std::uint8_t> sent; // options bytes without the IACs: verb, option, ...
  bool local_on;                  // for the last step's option
  bool remote_on;
  bool local_refused;
  bool remote_refused;
};

class Negotiation : public testing::TestWithParam<NegotiationCase>
{};

TEST_P(Negotiation, RepliesAndState)
{
  // As the link sets it up: binary and SGA both ways, COM-PORT-OPTION ours only.
  telnet::OptionNegotiation options({ k_option_binary, k_option_suppress_go_ahead, k_option_com_port },
                                    { k_option_binary, k_option_suppress_go_ahead });
  std::vector<std::uint8_t> out;
  for (const Step& step : GetParam().steps) {
    if (step.verb == k_request_local) {
      options.request_local(step.option, out);
    } else if (step.verb == k_request_remote) {
      options.request_remote(step.option, out);
    } else {
      options.receive(step.verb, step.option, out);
    }
  }
  std::vector<std::uint8_t> sent;
  for (std::size_t i = 0; i < out.size(); i += 3) {
    ASSERT_EQ(out[i], telnet::k_iac);
    sent.insert(sent.end(), { out[i + 1], out[i + 2] });
  }
  EXPECT_EQ(sent, GetParam().sent);
  const std::uint8_t option = GetParam().steps.back().option;
  EXPECT_EQ(options.local_on(option), GetParam().local_on);
  EXPECT_EQ(options.remote_on(option), GetParam().remote_on);
  EXPECT_EQ(options.local_refused(option), GetParam().local_refused);
  EXPECT_EQ(options.remote_refused(option), GetParam().remote_refused);
}

INSTANTIATE_TEST_SUITE_P(
  Sequences, Negotiation,
  testing::Values(NegotiationCase{ "our request answered",
                                   { { k_request_local, 44 }, { k_do, 44 } },
                                   { k_will, 44 },
                                   true,
                                   false,
                                   false,
                                   false },
                  NegotiationCase{ "our request refused",
                                   { { k_request_local, 44 }, { k_dont, 44 } },
                                   { k_will, 44 },
                                   false,
                                   false,
                                   true,
                                   false },
                  NegotiationCase{ "asking twice sends once",
                                   { { k_request_local, 0 }, { k_request_local, 0 } },
                                   { k_will, 0 },
                                   false,
                                   false,
                                   false,
                                   false },
                  NegotiationCase{ "an offer we take", { { k_will, 0 } }, { k_do, 0 }, false, true, false, false },
                  NegotiationCase{ "a demand we take", { { k_do, 3 } }, { k_will, 3 }, true, false, false, false },
                  // Offers crossing our requests are their answers: no reply, no loop.
                  NegotiationCase{ "crossing offers",
                                   { { k_request_local, 0 }, { k_request_remote, 0 }, { k_do, 0 }, { k_will, 0 } },
                                   { k_will, 0, k_do, 0 },
                                   true,
                                   true,
                                   false,
                                   false },
                  NegotiationCase{ "an offer we refuse",
                                   { { k_will, k_option_echo } },
                                   { k_dont, k_option_echo },
                                   false,
                                   false,
                                   false,
                                   false },
                  NegotiationCase{ "a demand we refuse",
                                   { { k_do, k_option_echo } },
                                   { k_wont, k_option_echo },
                                   false,
                                   false,
                                   false,
                                   false },
                  NegotiationCase{ "the server may not use COM-PORT-OPTION its side",
                                   { { k_will, 44 } },
                                   { k_dont, 44 },
                                   false,
                                   false,
                                   false,
                                   false },
                  NegotiationCase{ "a refusal of what is off gets no reply",
                                   { { k_dont, 1 }, { k_wont, 1 } },
                                   {},
                                   false,
                                   false,
                                   false,
                                   false },
                  NegotiationCase{ "a repeated offer gets one reply",
                                   { { k_will, 3 }, { k_will, 3 } },
                                   { k_do, 3 },
                                   false,
                                   true,
                                   false,
                                   false },
                  // A side that turns an option off again is confirmed, and the option counts as refused.
                  NegotiationCase{ "binary taken back",
                                   { { k_request_local, 0 }, { k_do, 0 }, { k_dont, 0 } },
                                   { k_will, 0, k_wont, 0 },
                                   false,
                                   false,
                                   true,
                                   false },
                  NegotiationCase{ "the server's binary taken back",
                                   { { k_will, 0 }, { k_wont, 0 } },
                                   { k_do, 0, k_dont, 0 },
                                   false,
                                   false,
                                   false,
                                   true }),
  [](const testing::TestParamInfo<NegotiationCase>& param) {
    std::string name;
    for (const char c : std::string(param.param.what)) {
      name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
  });

} // namespace
