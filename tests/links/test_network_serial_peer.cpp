// The network serial peer between a fake machine side and a server the test
// plays: format changes wait for the line to drain, everything keeps its
// order, received bytes are paced, and a lost connection leaves a dead line.
#include "fake_machine_side.h"
#include "fake_rfc2217_server.h"
#include "links/network_serial_peer.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

using links::NetworkSerialPeer;
using links::Rfc2217Client;
using links_test::FakeScheduler;
using links_test::FakeServer;
using links_test::RecordingLine;
using namespace std::chrono_literals;

constexpr pc::LineFormat k_9600_8n1{ 12, 0x03 };
constexpr pc::LineFormat k_38400_8n1{ 3, 0x03 };
constexpr pc::Nanos k_char_9600 = pc::char_time(k_9600_8n1);

class NetworkSerialPeerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    std::string error;
    auto pending = std::async(std::launch::async, [&, connection = server.connection()]() mutable {
      return Rfc2217Client::negotiate(
        std::move(connection), "rfc2217://test:1", links::port_format_of(pc::LineFormat{}), 2s,
        [this](std::string_view message) { reports.emplace_back(message); }, error);
    });
    server.hear_until("WILL 44");
    server.write(links_test::willing_greeting());
    server.hear_until("sb 44 04");
    server.write(links_test::rate_answer(9'600));
    std::unique_ptr<Rfc2217Client> client = pending.get();
    ASSERT_TRUE(client) << error;
    peer = std::make_unique<NetworkSerialPeer>(std::move(client));
    peer->attach(line, scheduler);
    lines_at_attach = server.hear_until("sb 44 05 0C");
  }

  void transmit_at(pc::Nanos when, char byte, pc::LineFormat format = k_9600_8n1)
  {
    scheduler.call_at(when);
    peer->on_transmit({ static_cast<std::uint8_t>(byte), format });
  }

  FakeServer server;
  FakeScheduler scheduler;
  RecordingLine line{ scheduler };
  std::vector<std::string> reports;
  std::unique_ptr<NetworkSerialPeer> peer;
  std::vector<std::string> lines_at_attach;
};

TEST_F(NetworkSerialPeerTest, ModemStatusReadsActiveAndBytesGoOutAtOnce)
{
  // MCR at power-on: DTR and RTS off, whatever the server's own setting.
  EXPECT_EQ(lines_at_attach, (std::vector<std::string>{ "sb 44 05 09", "sb 44 05 0C" }));
  ASSERT_EQ(line.modem_status.size(), 1u);
  EXPECT_EQ(line.modem_status[0], std::make_pair(true, true));
  transmit_at(0, 'A');
  transmit_at(k_char_9600, '\xFF');
  peer->on_transmitter_empty();
  EXPECT_EQ(server.hear_until("data 41 FF"), std::vector<std::string>{ "data 41 FF" });
  peer->on_modem_control(true, true);
  EXPECT_EQ(server.hear_until("sb 44 05 0B"), (std::vector<std::string>{ "sb 44 05 08", "sb 44 05 0B" }));
}

// The server would apply a new rate to bytes still queued for its line: the
// change waits for their line time and the margin, and what the UART sends
// meanwhile follows the change.
TEST_F(NetworkSerialPeerTest, ARateChangeWaitsForTheLineToDrain)
{
  const pc::Nanos start = 10 * pc::k_millisecond;
  transmit_at(start, '1');
  transmit_at(start + k_char_9600, '2');
  transmit_at(start + 2 * k_char_9600, '3');
  const pc::Nanos drained = start + 3 * k_char_9600;
  EXPECT_GE(peer->format_change_allowed_at(), drained + 2 * pc::k_millisecond);
  EXPECT_LT(peer->format_change_allowed_at(), drained + 200 * pc::k_millisecond);

  peer->on_line_format(k_38400_8n1);
  transmit_at(start + 3 * k_char_9600, '\r', k_38400_8n1);
  peer->on_modem_control(false, true);
  EXPECT_EQ(server.hear_until("data 31 32 33"), std::vector<std::string>{ "data 31 32 33" });
  scheduler.call_at(peer->format_change_allowed_at() - 1);
  EXPECT_TRUE(server.hear().empty()) << "nothing passes the waiting change";

  scheduler.call_at(peer->format_change_allowed_at());
  EXPECT_EQ(server.hear_until("sb 44 05 0B"),
            (std::vector<std::string>{ "sb 44 01 00 00 96 00", "data 0D", "sb 44 05 0B" })); // DTR was off
  EXPECT_EQ(scheduler.pending(), 0u);
}

// Until the newest byte is sent nothing can answer it: what the server sent
// before the transmitter went empty is taken in first, and reaches the UART
// before the UART shows the transmitter empty.
TEST_F(NetworkSerialPeerTest, TheLastByteWaitsUntilWhatCameBeforeItIsTakenIn)
{
  transmit_at(0, 'A');
  transmit_at(k_char_9600, 'B');
  EXPECT_EQ(server.hear_until("data 41"), std::vector<std::string>{ "data 41" });
  server.write_data({ '?' });
  ASSERT_EQ(links::wait_for(peer->readable_fd(), POLLIN, std::chrono::steady_clock::now() + 1s),
            links::WaitResult::ready);
  const pc::Nanos settle = peer->on_transmitter_empty();
  EXPECT_EQ(peer->waiting_for_uart(), 1u);
  EXPECT_GE(settle, 0);
  scheduler.call_at(scheduler.now() + settle);
  ASSERT_EQ(line.deliveries.size(), 1u);
  EXPECT_EQ(line.deliveries[0].byte.data, '?');
  EXPECT_EQ(server.hear_until("data 42"), std::vector<std::string>{ "data 42" });
}

TEST_F(NetworkSerialPeerTest, ARateChangeOnAnIdleLineGoesAtOnce)
{
  transmit_at(0, 'x');
  peer->on_transmitter_empty();
  scheduler.call_at(peer->format_change_allowed_at());
  peer->on_line_format(k_38400_8n1);
  EXPECT_EQ(server.hear_until("sb 44 01"), (std::vector<std::string>{ "data 78", "sb 44 01 00 00 96 00" }));
  peer->on_line_format({ 3, 0x1A }); // 7E1: the frame alone
  EXPECT_EQ(server.hear_until("sb 44 04"), (std::vector<std::string>{ "sb 44 02 07", "sb 44 03 03", "sb 44 04 01" }));
}

TEST_F(NetworkSerialPeerTest, ReceivedBytesReachTheUartOnePerCharacterTime)
{
  peer->on_line_format(k_38400_8n1);
  const pc::Nanos char_38400 = pc::char_time(k_38400_8n1);
  server.write_data({ 'o', 'k', 0xFF });
  for (int i = 0; i < 100 && peer->waiting_for_uart() < 3; ++i) {
    links::wait_for(peer->readable_fd(), POLLIN, std::chrono::steady_clock::now() + 10ms);
    peer->poll();
  }
  ASSERT_EQ(peer->waiting_for_uart(), 3u);
  const pc::Nanos t0 = 5 * pc::k_millisecond;
  for (int i = 0; i < 3; ++i) {
    scheduler.call_at(t0 + i * char_38400);
  }
  ASSERT_EQ(line.deliveries.size(), 3u);
  const char expected[] = { 'o', 'k', '\xFF' };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(line.deliveries[i].byte.data, static_cast<std::uint8_t>(expected[i]));
    EXPECT_EQ(line.deliveries[i].byte.format, k_38400_8n1);
    EXPECT_EQ(line.deliveries[i].at, t0 + static_cast<pc::Nanos>(i) * char_38400);
  }
}

// A server that sends faster than any line: the link takes a bounded amount
// per poll, stops reading while some seconds' worth waits for the UART (and
// stops waking the machine for it), and reads on once the UART has taken it.
TEST_F(NetworkSerialPeerTest, AFloodOfDataWaitsWithTheServer)
{
  peer->on_line_format(k_38400_8n1);
  const links_test::Bytes block(64 * 1024, 0x55);
  std::size_t most = 0;
  for (int i = 0; i < 100; ++i) {
    server.write_some(block);
    peer->poll();
    most = std::max(most, peer->waiting_for_uart());
  }
  EXPECT_GE(most, 4u * 1024u);
  EXPECT_LE(most, 4u * 1024u + 16u * 1024u) << "one poll's bound past the queue's";
  EXPECT_EQ(peer->readable_fd(), -1) << "the machine rests until the UART has taken some";
  const std::size_t waiting = peer->waiting_for_uart();
  for (std::size_t i = 0; i <= waiting; ++i) {
    scheduler.call_at(static_cast<pc::Nanos>(i) * pc::char_time(k_38400_8n1));
  }
  EXPECT_EQ(line.deliveries.size(), waiting);
  EXPECT_NE(peer->readable_fd(), -1);
  peer->poll();
  EXPECT_GT(peer->waiting_for_uart(), 0u) << "and then reads on";
  EXPECT_TRUE(reports.empty());
}

// A peer that goes (the port rewired, the run ended) with a rate change
// waiting for the line and received bytes waiting for the UART: neither
// comes afterwards, and nothing of it is left on the machine's queue.
TEST_F(NetworkSerialPeerTest, APeerThatWentLeavesNoEventBehind)
{
  transmit_at(0, '1');
  peer->on_line_format(k_38400_8n1);
  server.write_data({ 'a', 'b' });
  for (int i = 0; i < 100 && peer->waiting_for_uart() < 2; ++i) {
    links::wait_for(peer->readable_fd(), POLLIN, std::chrono::steady_clock::now() + 10ms);
    peer->poll();
  }
  ASSERT_EQ(peer->waiting_for_uart(), 2u);
  ASSERT_EQ(scheduler.pending(), 2u) << "the held change and the first delivery";
  peer.reset();
  EXPECT_EQ(scheduler.pending(), 0u);
  scheduler.call_at(pc::k_second);
  EXPECT_TRUE(line.deliveries.empty());
}

TEST_F(NetworkSerialPeerTest, ALostConnectionLeavesADeadLine)
{
  server.write_data({ 'z' });
  server.close();
  for (int i = 0; i < 100 && peer->connected(); ++i) {
    links::wait_for(peer->readable_fd(), POLLIN, std::chrono::steady_clock::now() + 10ms);
    peer->poll();
  }
  EXPECT_FALSE(peer->connected());
  EXPECT_EQ(peer->readable_fd(), -1);
  EXPECT_EQ(reports,
            std::vector<std::string>{ "rfc2217://test:1: the server closed the connection; the line is dead" });
  scheduler.call_at(1 * pc::k_millisecond);
  ASSERT_EQ(line.deliveries.size(), 1u) << "what came before the end still arrives";
  EXPECT_EQ(line.deliveries[0].byte.data, 'z');
  // The UART goes on sending into nothing.
  transmit_at(2 * pc::k_millisecond, 'a');
  peer->on_line_format(k_38400_8n1);
  peer->on_modem_control(true, true);
  peer->poll();
  scheduler.call_at(1 * pc::k_second);
  EXPECT_EQ(reports.size(), 1u);
  peer->shutdown();
}

} // namespace
