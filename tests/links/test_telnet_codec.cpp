// Telnet's stream: IAC doubling on the way out, and the decoder on the way
// in, whole and split at every point.
#include "hex_bytes.h"
#include "links/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace telnet = links::telnet;
using Bytes = std::vector<std::uint8_t>;
using links_test::hex_bytes;

// What the decoder found, one line per event; adjacent data runs are joined,
// since where a run is cut depends only on how the stream was split.
class Recorder final : public telnet::Handler
{
public:
  void on_data(std::span<const std::uint8_t> bytes) override
  {
    if (events.empty() || events.back().rfind("data ", 0) != 0) {
      events.emplace_back("data");
    }
    events.back().append(" ").append(hex_bytes(bytes));
  }
  void on_option(std::uint8_t verb, std::uint8_t option) override
  {
    events.push_back("option " + std::to_string(verb) + " " + std::to_string(option));
  }
  void on_subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override
  {
    events.push_back("sb " + std::to_string(option) + " [" + hex_bytes(payload) + "]");
  }
  void on_command(std::uint8_t command) override { events.push_back("command " + std::to_string(command)); }

  std::vector<std::string> events;
};

TEST(TelnetEncode, DataDoublesEveryIacAndNothingElse)
{
  struct Case
  {
    Bytes data;
    Bytes wire;
  };
  const Case cases[] = {
    { {}, {} },
    { { 0x41, 0x00, 0x0D, 0xFE }, { 0x41, 0x00, 0x0D, 0xFE } },
    { { 0xFF }, { 0xFF, 0xFF } },
    { { 0xFF, 0xFF, 0x41, 0xFF }, { 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0xFF, 0xFF } },
    { { 0xF0, 0xFA, 0xFB }, { 0xF0, 0xFA, 0xFB } }, // command codes are data outside IAC
  };
  for (const Case& c : cases) {
    Bytes out{ 0x55 }; // appended after what is there
    telnet::append_data(out, c.data);
    Bytes expected{ 0x55 };
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(out, expected) << hex_bytes(c.data);
  }
}

TEST(TelnetEncode, OptionsAndSubnegotiations)
{
  Bytes out;
  telnet::append_option(out, telnet::k_will, telnet::k_option_com_port);
  EXPECT_EQ(out, (Bytes{ 0xFF, 0xFB, 0x2C }));

  out.clear();
  const Bytes payload{ 0x01, 0x00, 0x00, 0xFF, 0xFF };
  telnet::append_subnegotiation(out, telnet::k_option_com_port, payload);
  EXPECT_EQ(out, (Bytes{ 0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 }));
}

struct DecodeCase
{
  const char* what;
  Bytes wire;
  std::vector<std::string> events;
};

const DecodeCase k_decode_cases[] = {
  { "plain data", { 0x41, 0x42, 0x00, 0x0D }, { "data 41 42 00 0D" } },
  { "a doubled IAC is one FFh", { 0x41, 0xFF, 0xFF, 0x42 }, { "data 41 FF 42" } },
  { "every option verb",
    { 0xFF, 0xFB, 0x00, 0xFF, 0xFC, 0x01, 0xFF, 0xFD, 0x03, 0xFF, 0xFE, 0x2C },
    { "option 251 0", "option 252 1", "option 253 3", "option 254 44" } },
  { "an option between data", { 0x41, 0xFF, 0xFD, 0x00, 0x42 }, { "data 41", "option 253 0", "data 42" } },
  { "the option byte may be FFh", { 0xFF, 0xFB, 0xFF, 0x41 }, { "option 251 255", "data 41" } },
  { "a subnegotiation with its IACs undoubled",
    { 0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xF0, 0x41 },
    { "sb 44 [65 00 00 FF 00]", "data 41" } },
  { "an empty subnegotiation", { 0xFF, 0xFA, 0x2C, 0xFF, 0xF0 }, { "sb 44 []" } },
  { "SE and command codes inside a subnegotiation are payload",
    { 0xFF, 0xFA, 0x2C, 0xF0, 0xFB, 0xFF, 0xF0 },
    { "sb 44 [F0 FB]" } },
  { "other commands", { 0xFF, 0xF1, 0xFF, 0xF9, 0x41 }, { "command 241", "command 249", "data 41" } },
  { "a stray SE is dropped", { 0x41, 0xFF, 0xF0, 0x42 }, { "data 41 42" } },
  { "IAC and a command inside a subnegotiation abandon it",
    { 0xFF, 0xFA, 0x2C, 0x65, 0xFF, 0xFD, 0x03, 0x41 },
    { "option 253 3", "data 41" } },
  { "a new subnegotiation inside one abandons the first",
    { 0xFF, 0xFA, 0x2C, 0x01, 0xFF, 0xFA, 0x2C, 0x6C, 0x00, 0xFF, 0xF0 },
    { "sb 44 [6C 00]" } },
  { "data bytes that look like commands", { 0xFB, 0xFA, 0xF0, 0x2C }, { "data FB FA F0 2C" } },
};

class TelnetDecode : public testing::TestWithParam<DecodeCase>
{};

TEST_P(TelnetDecode, Whole)
{
  telnet::Decoder decoder;
  Recorder recorder;
  decoder.feed(GetParam().wire, recorder);
  EXPECT_EQ(recorder.events, GetParam().events);
}

// A command may be cut by the network anywhere: two pieces at every cut, and
// one byte at a time, find the same.
TEST_P(TelnetDecode, SplitAnywhere)
{
  const Bytes& wire = GetParam().wire;
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    telnet::Decoder decoder;
    Recorder recorder;
    decoder.feed(std::span(wire).first(cut), recorder);
    decoder.feed(std::span(wire).subspan(cut), recorder);
    EXPECT_EQ(recorder.events, GetParam().events) << "cut at " << cut;
  }
  telnet::Decoder decoder;
  Recorder recorder;
  for (const std::uint8_t byte : wire) {
    decoder.feed({ &byte, 1 }, recorder);
  }
  EXPECT_EQ(recorder.events, GetParam().events) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetDecode, testing::ValuesIn(k_decode_cases),
                         [](const testing::TestParamInfo<DecodeCase>& param) {
                           std::string name;
                           for (const char c : std::string(param.param.what)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

TEST(TelnetDecodeLimits, AnOverlongSubnegotiationIsDroppedWholeAndTheStreamGoesOn)
{
  Bytes wire{ 0xFF, 0xFA, 0x2C };
  wire.insert(wire.end(), telnet::k_max_subnegotiation + 1, 0x20);
  wire.insert(wire.end(), { 0xFF, 0xF0, 0x41, 0xFF, 0xFA, 0x2C, 0x6C, 0x03, 0xFF, 0xF0 });
  telnet::Decoder decoder;
  Recorder recorder;
  decoder.feed(wire, recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{ "data 41", "sb 44 [6C 03]" }));
}

TEST(TelnetDecodeLimits, ALongestSubnegotiationIsKept)
{
  Bytes wire{ 0xFF, 0xFA, 0x2C };
  wire.insert(wire.end(), telnet::k_max_subnegotiation, 0xFF); // each doubled on the wire
  for (std::size_t i = 3; i < wire.size(); i += 2) {
    wire.insert(wire.begin() + static_cast<std::ptrdiff_t>(i), 0xFF);
  }
  wire.insert(wire.end(), { 0xFF, 0xF0 });
  telnet::Decoder decoder;
  Recorder recorder;
  decoder.feed(wire, recorder);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].size(), std::string("sb 44 []").size() + telnet::k_max_subnegotiation * 3 - 1);
}

// What a caller needs to give up on a subnegotiation that never ends: that
// one is open, how long it is past the kept length, and which one it is.
TEST(TelnetDecodeLimits, AnOpenSubnegotiationIsToldWithItsLengthAndNumber)
{
  telnet::Decoder decoder;
  Recorder recorder;
  EXPECT_FALSE(decoder.in_subnegotiation());
  decoder.feed(Bytes{ 0x41, 0xFF, 0xFA, 0x2C, 0x01 }, recorder);
  EXPECT_TRUE(decoder.in_subnegotiation());
  EXPECT_EQ(decoder.subnegotiation_length(), 2u);
  EXPECT_EQ(decoder.subnegotiations_begun(), 1u);
  decoder.feed(Bytes(telnet::k_max_subnegotiation * 2, 0x20), recorder);
  decoder.feed(Bytes{ 0xFF, 0xFF }, recorder);
  EXPECT_TRUE(decoder.in_subnegotiation());
  EXPECT_EQ(decoder.subnegotiation_length(), 2 + telnet::k_max_subnegotiation * 2 + 2);
  decoder.feed(Bytes{ 0xFF, 0xF0, 0xFF, 0xFA }, recorder);
  EXPECT_TRUE(decoder.in_subnegotiation());
  EXPECT_EQ(decoder.subnegotiation_length(), 0u);
  EXPECT_EQ(decoder.subnegotiations_begun(), 2u);
  decoder.feed(Bytes{ 0x2C, 0x6C, 0x03, 0xFF, 0xF0 }, recorder);
  EXPECT_FALSE(decoder.in_subnegotiation());
  EXPECT_EQ(recorder.events, (std::vector<std::string>{ "data 41", "sb 44 [6C 03]" }));
}

// Whatever goes out through append_data comes back the same.
TEST(TelnetRoundTrip, EveryByteValue)
{
  Bytes all;
  for (int v = 0; v < 256; ++v) {
    all.push_back(static_cast<std::uint8_t>(v));
  }
  Bytes wire;
  telnet::append_data(wire, all);
  EXPECT_EQ(wire.size(), 257u);
  telnet::Decoder decoder;
  Recorder recorder;
  decoder.feed(wire, recorder);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0], "data " + hex_bytes(all));
}

} // namespace
