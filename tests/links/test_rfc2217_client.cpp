// The RFC 2217 client against a server the test plays: the set-up and its
// failures, the bytes both ways, the port's settings, and a connection that
// goes away.
#include "fake_rfc2217_server.h"
#include "links/rfc2217_client.h"
#include "pc/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using links::Parity;
using links::PortFormat;
using links::Rfc2217Client;
using links_test::Bytes;
using links_test::FakeServer;
using links_test::rate_answer;
using links_test::willing_greeting;
using namespace std::chrono_literals;

constexpr PortFormat k_9600_8n1{ 9'600, 8, Parity::none, 1 };
constexpr PortFormat k_38400_8n1{ 38'400, 8, Parity::none, 1 };

// What the client asks for first, and what it sets once the server agrees.
const std::vector<std::string> k_requests = { "WILL 0", "DO 0", "WILL 3", "DO 3", "WILL 44" };
const std::vector<std::string> k_settings_9600_8n1 = {
  "sb 44 05 01",          // no flow control, outbound
  "sb 44 05 0E",          // and inbound
  "sb 44 0A 00",          // no line state notifications
  "sb 44 0B 00",          // no modem state notifications
  "sb 44 0C 03",          // purge both buffers
  "sb 44 01 00 00 25 80", // 9600 bit/s
  "sb 44 02 08",          // 8 data bits
  "sb 44 03 01",          // no parity
  "sb 44 04 01",          // 1 stop bit
};

Bytes
text(const std::string& s)
{
  return Bytes(s.begin(), s.end());
}

class Rfc2217ClientTest : public testing::Test
{
protected:
  // Plays a willing server through the set-up; checks what the client says.
  std::unique_ptr<Rfc2217Client> set_up(const Bytes& before_answer = {})
  {
    std::string error;
    auto pending = std::async(std::launch::async, [&, connection = server.connection()]() mutable {
      return Rfc2217Client::negotiate(std::move(connection), "rfc2217://test:1", k_9600_8n1, 2s, report, error);
    });
    EXPECT_EQ(server.hear_until("WILL 44"), k_requests);
    server.write(willing_greeting());
    std::vector<std::string> expected{ "DONT 1" }; // the only offer it refuses: echo
    expected.insert(expected.end(), k_settings_9600_8n1.begin(), k_settings_9600_8n1.end());
    EXPECT_EQ(server.hear_until("sb 44 04"), expected);
    server.write(before_answer);
    server.write(rate_answer(9'600));
    std::unique_ptr<Rfc2217Client> client = pending.get();
    EXPECT_TRUE(client) << error;
    return client;
  }

  // Reads until `count` data bytes came or a second passed.
  Bytes receive(Rfc2217Client& client, std::size_t count)
  {
    Bytes data;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (data.size() < count && std::chrono::steady_clock::now() < deadline && client.receive(data)) {
      links::wait_for(client.fd(), POLLIN, std::chrono::steady_clock::now() + 20ms);
    }
    return data;
  }

  // Lets the client take what the server sent that is not data.
  static void take_commands(Rfc2217Client& client)
  {
    links::wait_for(client.fd(), POLLIN, std::chrono::steady_clock::now() + 1s);
    Bytes data;
    client.receive(data);
    EXPECT_TRUE(data.empty());
  }

  FakeServer server;
  std::vector<std::string> reports;
  Rfc2217Client::Report report = [this](std::string_view message) { reports.emplace_back(message); };
};

TEST_F(Rfc2217ClientTest, SetUpDropsWhatCameBeforeTheRateWasAcknowledged)
{
  std::unique_ptr<Rfc2217Client> client = set_up(text("stale"));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->name(), "rfc2217://test:1");
  EXPECT_GT(client->round_trip(), 0ns);
  server.write_data(text("fresh"));
  EXPECT_EQ(receive(*client, 5), text("fresh"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(Rfc2217ClientTest, EveryByteValueBothWays)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  Bytes all;
  for (int v = 0; v < 256; ++v) {
    all.push_back(static_cast<std::uint8_t>(v));
  }
  client->send_data(all);
  EXPECT_EQ(server.hear_until("data"), std::vector<std::string>{ "data " + links_test::hex_bytes(all) });
  server.write_data(all);
  EXPECT_EQ(receive(*client, all.size()), all);
}

TEST_F(Rfc2217ClientTest, OnlyWhatChangesIsCommandedRateFirst)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  client->set_format(k_9600_8n1);
  client->set_format(k_38400_8n1);
  client->set_format({ 38'400, 7, Parity::even, 1 });
  client->set_format({ 38'400, 7, Parity::even, 2 });
  client->set_format({ 1'200, 5, Parity::even, 2 });
  EXPECT_EQ(server.hear_until("sb 44 04 03"), (std::vector<std::string>{
                                                "sb 44 01 00 00 96 00", "sb 44 02 07", "sb 44 03 03",
                                                "sb 44 04 01", // the stop size hangs on the data bits
                                                "sb 44 04 02", "sb 44 01 00 00 04 B0", "sb 44 02 05",
                                                "sb 44 04 03", // 1.5 with 5 data bits
                                              }));
  client->set_modem_lines(true, false);
  client->set_modem_lines(true, true);
  client->set_modem_lines(false, true);
  client->set_modem_lines(false, true);
  EXPECT_EQ(server.hear_until("sb 44 05 09"),
            (std::vector<std::string>{ "sb 44 05 08", "sb 44 05 0C", "sb 44 05 0B", "sb 44 05 09" }));
}

TEST_F(Rfc2217ClientTest, ARateOtherThanAskedIsReportedOtherAnswersAreTolerated)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  client->set_format(k_38400_8n1);
  client->set_format(k_9600_8n1);
  server.hear_until("sb 44 01 00 00 25 80");
  Bytes answers = rate_answer(19'200); // for 38400
  const Bytes right = rate_answer(9'600);
  answers.insert(answers.end(), right.begin(), right.end());
  // Masks answered with the state, a control without an answer, a purge answer, a signature.
  answers.insert(answers.end(), { 0xFF, 0xFA, 44, 107, 0x00, 0xFF, 0xF0, 0xFF, 0xFA, 44, 106, 0x00, 0xFF, 0xF0,
                                  0xFF, 0xFA, 44, 112, 3,    0xFF, 0xF0, 0xFF, 0xFA, 44, 100, 'x',  0xFF, 0xF0 });
  server.write(answers);
  server.write_data(text("!"));
  EXPECT_EQ(receive(*client, 1), text("!"));
  EXPECT_EQ(reports, std::vector<std::string>{ "rfc2217://test:1: asked for 38400 bit/s, the server set 19200 bit/s" });
}

TEST_F(Rfc2217ClientTest, AMissingRateAnswerIsTolerated)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  client->set_format(k_38400_8n1);
  client->set_format({ 19'200, 8, Parity::none, 1 });
  client->set_format({ 4'800, 8, Parity::none, 1 });
  server.hear_until("sb 44 01 00 00 12 C0");
  Bytes answers = rate_answer(19'200);  // none for 38400
  const Bytes odd = rate_answer(2'400); // 4800 asked
  answers.insert(answers.end(), odd.begin(), odd.end());
  server.write(answers);
  server.write_data(text("!"));
  EXPECT_EQ(receive(*client, 1), text("!"));
  EXPECT_EQ(reports, std::vector<std::string>{ "rfc2217://test:1: asked for 4800 bit/s, the server set 2400 bit/s" });
}

TEST_F(Rfc2217ClientTest, AServerThatSuspendsUsGetsNothingUntilItResumes)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  server.write({ 0xFF, 0xFA, 44, 108, 0xFF, 0xF0 });
  take_commands(*client);
  client->send_data(text("AB"));
  client->set_modem_lines(true, true);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(server.hear().empty());
  server.write({ 0xFF, 0xFA, 44, 109, 0xFF, 0xF0 });
  take_commands(*client);
  EXPECT_EQ(server.hear_until("sb 44 05 0B"), (std::vector<std::string>{ "data 41 42", "sb 44 05 08", "sb 44 05 0B" }));
}

// The line goes dead: said once, nothing more arrives, bytes sent are lost,
// and no SIGPIPE ends the process (it would end this test).
TEST_F(Rfc2217ClientTest, AConnectionThatGoesAwayIsReportedOnce)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  server.write_data(text("last"));
  server.close();
  EXPECT_EQ(receive(*client, 10), text("last"));
  EXPECT_FALSE(client->is_open());
  EXPECT_EQ(client->fd(), -1);
  client->send_data(text("xy"));
  client->set_format(k_38400_8n1);
  Bytes data;
  EXPECT_FALSE(client->receive(data));
  EXPECT_EQ(reports,
            std::vector<std::string>{ "rfc2217://test:1: the server closed the connection; the line is dead" });
  EXPECT_EQ(client->lost_bytes(), 2u);
}

TEST_F(Rfc2217ClientTest, ASendToAClosedConnectionRaisesNoSignal)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  server.close();
  for (int i = 0; i < 3 && client->is_open(); ++i) {
    client->send_data(text("x"));
  }
  EXPECT_FALSE(client->is_open());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "rfc2217://test:1: the server closed the connection; the line is dead");
}

// A server that reads nothing of what we send: past a bounded backlog the
// line is dead, said once; what waited is lost and nothing more is kept.
TEST_F(Rfc2217ClientTest, AServerThatTakesNothingMoreIsADeadLineReportedOnce)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  const Bytes block(4096, 0x55);
  for (int i = 0; i < 1024 && client->is_open(); ++i) {
    client->send_data(block);
  }
  client->send_data(block);
  EXPECT_FALSE(client->is_open());
  EXPECT_GT(client->lost_bytes(), 64u * 1024u - 4096u);
  EXPECT_EQ(reports, std::vector<std::string>{ "rfc2217://test:1: the server reads nothing of what we send (64 KB "
                                               "wait for it); the line is dead" });
}

// A server that floods us with data: each receive takes a bounded amount,
// so neither the PC nor a signal waits for the flood to end.
TEST_F(Rfc2217ClientTest, EachReceiveTakesABoundedAmount)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  const Bytes flood(64 * 1024, 0x55);
  std::size_t most = 0;
  std::size_t total = 0;
  for (int i = 0; i < 10'000 && total < 512 * 1024; ++i) {
    server.write_some(flood);
    Bytes data;
    ASSERT_TRUE(client->receive(data));
    most = std::max(most, data.size());
    total += data.size();
  }
  EXPECT_GE(total, 512u * 1024u) << "the flood went on";
  EXPECT_LE(most, 16u * 1024u);
  EXPECT_GT(most, 0u);
  EXPECT_TRUE(reports.empty());
}

// A server that offers an option we refuse over and over, and reads nothing
// of our refusals: they pile up to the bound, then the line is dead.
TEST_F(Rfc2217ClientTest, AServerThatFloodsRequestsAndReadsNothingIsADeadLine)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  Bytes requests;
  for (int i = 0; i < 4096; ++i) {
    requests.insert(requests.end(), { 0xFF, 0xFD, 99 }); // DO 99: answered WONT 99
  }
  for (int i = 0; i < 100'000 && client->is_open(); ++i) {
    server.write_some(requests);
    Bytes data;
    client->receive(data);
    EXPECT_TRUE(data.empty());
  }
  EXPECT_FALSE(client->is_open());
  EXPECT_EQ(reports, std::vector<std::string>{ "rfc2217://test:1: the server reads nothing of what we send (64 KB "
                                               "wait for it); the line is dead" });
}

// A subnegotiation that is never closed would swallow every later byte:
// past a bound of length, or of time, the line is dead.
TEST_F(Rfc2217ClientTest, ASubnegotiationThatNeverEndsIsADeadLine)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  server.write({ 0xFF, 0xFA, 44 });
  server.write(Bytes(1'000, 0x20));
  Bytes data;
  for (int i = 0; i < 20 && client->receive(data); ++i) {
    links::wait_for(client->fd(), POLLIN, std::chrono::steady_clock::now() + 5ms);
  }
  EXPECT_TRUE(client->is_open()) << "1,000 bytes are within the bound";
  server.write(Bytes(100, 0x20));
  receive(*client, 1);
  EXPECT_FALSE(client->is_open());
  EXPECT_EQ(reports,
            std::vector<std::string>{
              "rfc2217://test:1: the server began a Telnet subnegotiation and never ended it; the line is dead" });
}

TEST_F(Rfc2217ClientTest, ASubnegotiationLeftOpenForSecondsIsADeadLine)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  server.write({ 0xFF, 0xFA, 44, 106 });
  Bytes data;
  const auto started = std::chrono::steady_clock::now();
  while (client->receive(data) && std::chrono::steady_clock::now() - started < 5s) {
    std::this_thread::sleep_for(50ms);
    server.write({ 0x00 }); // a byte now and then, never the end
  }
  EXPECT_FALSE(client->is_open());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(reports,
            std::vector<std::string>{
              "rfc2217://test:1: the server began a Telnet subnegotiation and never ended it; the line is dead" });
}

// As for a host port's driver: a frame setting the server made into another
// is told, once for each setting, whichever answers follow.
TEST_F(Rfc2217ClientTest, ADataSizeParityOrStopSizeOtherThanAskedIsReportedOnceEach)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  const auto answer = [](std::uint8_t code, std::uint8_t value) {
    return Bytes{ 0xFF, 0xFA, 44, static_cast<std::uint8_t>(code + 100), value, 0xFF, 0xF0 };
  };
  // The set-up's own answers, as asked.
  Bytes answers = answer(2, 8);
  for (const Bytes& more : { answer(3, 1), answer(4, 1) }) {
    answers.insert(answers.end(), more.begin(), more.end());
  }
  server.write(answers);
  take_commands(*client);
  EXPECT_TRUE(reports.empty());

  client->set_format({ 9'600, 7, Parity::even, 2 });
  server.hear_until("sb 44 04 02");
  answers.clear();
  for (const Bytes& more : { answer(2, 8), answer(3, 1), answer(4, 1) }) {
    answers.insert(answers.end(), more.begin(), more.end());
  }
  server.write(answers);
  take_commands(*client);
  client->set_format({ 9'600, 8, Parity::odd, 1 });
  server.hear_until("sb 44 04 01");
  answers.clear();
  for (const Bytes& more : { answer(2, 7), answer(3, 4), answer(4, 2) }) {
    answers.insert(answers.end(), more.begin(), more.end());
  }
  server.write(answers);
  take_commands(*client);
  EXPECT_EQ(reports, (std::vector<std::string>{
                       "rfc2217://test:1: asked for 7 data bits, the server set 8 data bits",
                       "rfc2217://test:1: asked for even parity, the server set no parity",
                       "rfc2217://test:1: asked for 2 stop bits, the server set 1 stop bit",
                     }));
}

// A server may hold us back a moment; a hold of seconds is told, once.
TEST_F(Rfc2217ClientTest, ALongSuspensionIsToldOnce)
{
  std::unique_ptr<Rfc2217Client> client = set_up();
  ASSERT_TRUE(client);
  server.write({ 0xFF, 0xFA, 44, 108, 0xFF, 0xF0 });
  Bytes data;
  const auto started = std::chrono::steady_clock::now();
  while (reports.empty() && std::chrono::steady_clock::now() - started < 5s) {
    client->receive(data);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  client->receive(data);
  EXPECT_EQ(reports, std::vector<std::string>{ "rfc2217://test:1: the server has held back what the COM port sends for "
                                               "3 s (FLOWCONTROL-SUSPEND); it waits for the server" });
  EXPECT_TRUE(client->is_open());
}

// A server that will not serve: the set-up fails with its reason, at once or
// when the patience has run out.
struct RefusalCase
{
  const char* what;
  Bytes server_says;
  bool then_close;
  std::string error;
};

class Rfc2217Refusal : public testing::TestWithParam<RefusalCase>
{};

TEST_P(Rfc2217Refusal, FailsWithTheReason)
{
  FakeServer server;
  server.write(GetParam().server_says);
  if (GetParam().then_close) {
    server.close();
  }
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Rfc2217Client::negotiate(server.connection(), "x", k_9600_8n1, 300ms, {}, error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

Bytes
greeting_with(std::initializer_list<std::uint8_t> last)
{
  Bytes wire = willing_greeting();
  wire.insert(wire.end(), last);
  return wire;
}

INSTANTIATE_TEST_SUITE_P(
  Servers, Rfc2217Refusal,
  testing::Values(
    RefusalCase{ "Silent", {}, false, "no answer to the Telnet negotiation within 0.3 s" },
    RefusalCase{ "ClosesAtOnce", {}, true, "the server closed the connection" },
    RefusalCase{ "SaysWhyAndCloses", text("Device open failure: Value or file not found\r\n"), true,
                 "the server closed the connection: Device open failure: Value or file not found" },
    RefusalCase{ "GreetsThenSaysWhyAndCloses", greeting_with({ 'N', 'o', '\x01', '\r', '\n' }), true,
                 "the server closed the connection: No?" },
    RefusalCase{ "RefusesComPortOption", { 0xFF, 0xFE, 44 }, false, "the server refuses COM-PORT-OPTION (RFC 2217)" },
    RefusalCase{ "RefusesBinary", { 0xFF, 0xFC, 0 }, false, "the server refuses binary transmission" },
    RefusalCase{ "RefusesOurBinary", { 0xFF, 0xFE, 0 }, false, "the server refuses binary transmission" },
    RefusalCase{ "NeverTakesBinary",
                 { 0xFF, 0xFD, 44 },
                 false,
                 "the server did not agree to binary transmission within 0.3 s" },
    RefusalCase{ "SpeaksNoTelnet", text("hello\r\n"), false,
                 "the server did not take COM-PORT-OPTION (RFC 2217) within 0.3 s: hello" },
    RefusalCase{ "NeverAcknowledgesTheRate", willing_greeting(), false,
                 "the server did not acknowledge the rate within 0.3 s" }),
  [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.what); });

// A signal that ends the run does not wait for the patience to run out.
TEST(Rfc2217Signal, ASignalEndsTheSetUpAtOnce)
{
  FakeServer server;
  const pc::SignalCatcher catcher;
  std::raise(SIGTERM);
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Rfc2217Client::negotiate(server.connection(), "x", k_9600_8n1, 10s, {}, error));
  EXPECT_EQ(error, "interrupted by a signal");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(pc::take_signal(), SIGTERM) << "left for the machine to act on";
}

} // namespace
