// Tavisro with its COM port wired to a network serial server: a real ser2net
// on a loopback port serving the pseudo-terminal kt9sim holds, in real time.
// No timing is asserted; the time limits only keep a hang from lasting.
#include "hostile_rfc2217_server.h"
#include "links/rfc2217_client.h"
#include "real_time_support.h"
#include "run_tool.h"
#include "ser2net_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using e2e::HexImage;
using e2e::Kt9Sim;
using e2e::Ser2net;
using e2e::unix_lines;
using namespace std::chrono_literals;

constexpr auto k_time_limit = 60s;

// Skips a test where ser2net is not installed (scripts/install-deps installs it).
#define REQUIRE_SER2NET()                                                                                              \
  if (std::string(SER2NET_BINARY).empty()) {                                                                           \
    GTEST_SKIP() << "ser2net is not installed";                                                                        \
  }

// The image a HEX file of data records describes.
std::string
image_of_hex(const std::string& text)
{
  std::string image(0x10000, '\xFF');
  std::size_t at = 0;
  while ((at = text.find(':', at)) != std::string::npos) {
    const auto byte = [&](std::size_t i) {
      return static_cast<unsigned>(std::stoul(text.substr(at + 1 + 2 * i, 2), nullptr, 16));
    };
    const unsigned count = byte(0);
    const unsigned address = byte(1) << 8 | byte(2);
    if (byte(3) == 0) {
      for (unsigned i = 0; i < count; ++i) {
        image[(address + i) & 0xFFFFu] = static_cast<char>(byte(4 + i));
      }
    }
    ++at;
  }
  return image;
}

// Every block used, with random bytes (FFh and IAC-like values among them).
HexImage
random_full_image()
{
  std::mt19937 random(2217);
  std::string image(0x10000, '\0');
  for (char& c : image) {
    c = static_cast<char>(random() & 0xFFu);
  }
  for (std::size_t block = 0; block < image.size(); block += 16) {
    image[block] = static_cast<char>(block / 16 % 255); // never a whole block of FFh
  }
  return e2e::hex_of(image);
}

std::vector<std::pair<std::string, std::string>>
server_environment(const Ser2net& server)
{
  // No TAVISRO_CLOCK: a network link brings the real clock itself.
  return { { "TAVISRO_COM2", server.url() } };
}

struct Download
{
  e2e::RunResult run;
  std::string out; // with Unix line ends
  std::string device_image;
};

Download
download_through_ser2net(const HexImage& hex, const std::string& device_options,
                         std::chrono::milliseconds limit = k_time_limit)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", hex.text);
  Kt9Sim device(KT9SIM_BINARY, dir, device_options);
  Ser2net server(SER2NET_BINARY, dir, device.slave());
  Download d;
  d.run = e2e::run_tool({ { TAVISRO_BINARY, "2", hex_path }, server_environment(server), dir.path().string(), limit });
  d.out = unix_lines(d.run.out);
  server.stop();
  d.device_image = device.stop_and_read_image();
  return d;
}

TEST(NetworkSerial, TheSampleArrivesWhole)
{
  REQUIRE_SER2NET();
  const std::string sample = testing_support::read_file(TAVISRO_EXAMPLES_DIR "/kt9_2k.hex");
  ASSERT_FALSE(sample.empty());
  HexImage hex;
  hex.text = sample;
  hex.image = image_of_hex(sample);

  const Download d = download_through_ser2net(hex, "rate=9600");

  ASSERT_TRUE(d.run.exited()) << d.run.err;
  EXPECT_EQ(d.run.exit_status, 0) << d.out << d.run.err;
  EXPECT_EQ(d.run.err, "");
  EXPECT_NE(d.out.find("Try communication at 9600 Baud\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("\nfertig!\ndownload complete!\n"), std::string::npos) << d.out;
  EXPECT_TRUE(d.device_image == hex.image) << "the device's memory is the HEX file's image";
}

// 4,096 frames full of random bytes, FFh among them (doubled on the way):
// the longest run here, some 30 seconds.
TEST(NetworkSerial, ARandomFullImageArrivesWhole)
{
  REQUIRE_SER2NET();
  const HexImage hex = random_full_image();

  const Download d = download_through_ser2net(hex, "rate=9600", 180s);

  ASSERT_TRUE(d.run.exited()) << d.run.err;
  EXPECT_EQ(d.run.exit_status, 0) << d.out.substr(d.out.size() > 2000 ? d.out.size() - 2000 : 0) << d.run.err;
  EXPECT_EQ(d.run.err, "");
  EXPECT_TRUE(d.device_image == hex.image) << "the device's memory is the HEX file's image";
}

// The search changes the server's rate six times: only the right one finds
// the device, so each change reached the line.
TEST(NetworkSerial, TheRateSearchFindsADeviceAt19200)
{
  REQUIRE_SER2NET();
  const HexImage hex = e2e::hex_image(3);

  const Download d = download_through_ser2net(hex, "rate=19200");

  ASSERT_TRUE(d.run.exited()) << d.run.err;
  EXPECT_EQ(d.run.exit_status, 0) << d.out << d.run.err;
  EXPECT_NE(d.out.find("Try communication at 9600 Baud\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("Try communication at 38400 Baud\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("Try communication at 19200 Baud\n"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("Try communication at 4800 Baud\n"), std::string::npos) << d.out;
  EXPECT_TRUE(d.device_image == hex.image);
}

TEST(NetworkSerial, ADeviceAnsweringEAndBGetsTheWholeImage)
{
  REQUIRE_SER2NET();
  const HexImage hex = e2e::hex_image(6);

  const Download d = download_through_ser2net(hex, "rate=9600,reply=E@2,reply=b@5");

  ASSERT_TRUE(d.run.exited()) << d.run.err;
  EXPECT_EQ(d.run.exit_status, 0) << d.out << d.run.err;
  EXPECT_NE(d.out.find("(000010) E\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("(000030) b\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("\nfertig!\ndownload complete!\n"), std::string::npos) << d.out;
  EXPECT_TRUE(d.device_image == hex.image);
}

// The link's own client against ser2net, with the test holding the device
// side: all 256 byte values pass both ways, and a rate set reaches the port.
TEST(NetworkSerial, EveryByteValueBothWaysThroughTheServer)
{
  REQUIRE_SER2NET();
  const testing_support::TempDir dir;
  // The slave stays open here too, so the device side never hangs up.
  const e2e::Pty device;
  const int master = device.master();
  Ser2net server(SER2NET_BINARY, dir, device.slave_path());

  std::string error;
  std::vector<std::string> reports;
  std::unique_ptr<links::Rfc2217Client> client = links::Rfc2217Client::open(
    { "127.0.0.1", server.port() }, { 9'600, 8, links::Parity::none, 1 }, {},
    [&](std::string_view message) { reports.emplace_back(message); }, error);
  ASSERT_TRUE(client) << error;

  std::vector<std::uint8_t> all;
  for (int v = 0; v < 256; ++v) {
    all.push_back(static_cast<std::uint8_t>(v));
  }
  client->send_data(all);
  std::string at_device;
  while (at_device.size() < all.size()) {
    pollfd p{ master, POLLIN, 0 };
    ASSERT_GT(::poll(&p, 1, 5'000), 0) << "the device got " << at_device.size() << " bytes";
    char chunk[512];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    at_device.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(at_device == std::string(all.begin(), all.end()));

  ASSERT_EQ(::write(master, all.data(), all.size()), 256);
  std::vector<std::uint8_t> at_client;
  while (at_client.size() < all.size()) {
    ASSERT_EQ(links::wait_for(client->fd(), POLLIN, std::chrono::steady_clock::now() + 5s), links::WaitResult::ready)
      << "the client got " << at_client.size() << " bytes";
    ASSERT_TRUE(client->receive(at_client));
  }
  EXPECT_EQ(at_client, all);

  client->set_format({ 19'200, 8, links::Parity::none, 1 });
  termios t{};
  for (int i = 0; i < 500 && (::tcgetattr(master, &t) != 0 || ::cfgetospeed(&t) != B19200); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  EXPECT_TRUE(reports.empty()) << reports.front();
  client->close(std::chrono::steady_clock::now() + 1s);
}

// Something that accepts connections and never says a word.
class MuteServer
{
public:
  MuteServer()
  {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(m_fd, 4), 0); // the kernel accepts into the backlog
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~MuteServer() { ::close(m_fd); }
  MuteServer(const MuteServer&) = delete;
  MuteServer& operator=(const MuteServer&) = delete;

  const std::string& url() const { return m_url; }

private:
  int m_fd = -1;
  std::string m_url;
};

// A server that cannot or will not serve: the port is absent, the reason
// after the server's address on standard error, status 99.
void
expect_absent(const std::string& url, const std::string& reason)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", e2e::hex_image(1).text);

  const e2e::RunResult run = e2e::run_tool(
    { { TAVISRO_BINARY, "2", hex_path }, { { "TAVISRO_COM2", url } }, dir.path().string(), k_time_limit });

  ASSERT_TRUE(run.exited()) << run.err;
  EXPECT_EQ(run.exit_status, 99) << run.out << run.err;
  EXPECT_NE(run.out.find("COM2 not found!"), std::string::npos) << run.out;
  const std::string head = "tavisro: TAVISRO_COM2: " + url + ": ";
  const std::string tail = "; COM2 is absent\n";
  ASSERT_EQ(run.err.rfind(head, 0), 0u) << run.err;
  ASSERT_GE(run.err.size(), head.size() + tail.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
  const std::string said = run.err.substr(head.size(), run.err.size() - head.size() - tail.size());
  EXPECT_EQ(said.rfind(reason, 0), 0u) << said;
}

TEST(NetworkSerial, ARefusedConnectionLeavesThePortAbsent)
{
  expect_absent("rfc2217://127.0.0.1:" + std::to_string(e2e::free_loopback_port()), "Connection refused");
}

TEST(NetworkSerial, AServerThatCannotOpenItsDeviceSaysSo)
{
  REQUIRE_SER2NET();
  const testing_support::TempDir dir;
  Ser2net server(SER2NET_BINARY, dir, (dir.path() / "no-such-tty").string());
  expect_absent(server.url(), "the server closed the connection: Device open failure: ");
}

TEST(NetworkSerial, AServerThatSaysNothingIsGivenUpAfterABoundedWait)
{
  const MuteServer server;
  expect_absent(server.url(), "no answer to the Telnet negotiation within 5 s");
}

// A signal during that wait ends the run at once, as any signal before the
// tool has opened its port does.
TEST(NetworkSerial, ASignalDuringTheWaitEndsTheRun)
{
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", e2e::hex_image(1).text);
  const MuteServer server;

  const pid_t pid = e2e::spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + server.url() }, -1, -1, -1);
  std::this_thread::sleep_for(1s);
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  const int status = e2e::wait_for(pid, k_time_limit);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s) << "not after the whole wait";
}

// The connection lost in mid-transfer: the line goes dead and says so, the
// tool waits for a reply that cannot come, Escape ends the run as for any
// stalled device, and the terminal is as it was.
enum class Fault
{
  server_stopped,
  device_killed,
  second_client,
};

class ConnectionLostInMidTransfer : public testing::TestWithParam<Fault>
{};

TEST_P(ConnectionLostInMidTransfer, TheLineGoesDeadAndEscapeEndsTheRun)
{
  REQUIRE_SER2NET();
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", e2e::hex_image(256).text);
  Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600");
  Ser2net server(SER2NET_BINARY, dir, device.slave());

  const e2e::Pty user;
  const int master = user.master();
  const int terminal = user.slave();
  const e2e::TerminalSettings terminal_before = e2e::settings_of(terminal);

  int status = 0;
  std::string screen;
  int intruder = -1;
  {
    e2e::TerminalReader reader(master);
    const pid_t pid =
      e2e::spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + server.url() }, terminal, terminal, terminal);
    const bool transferring = reader.wait_for_text("(000", k_time_limit);
    switch (GetParam()) {
      case Fault::server_stopped:
        server.stop(SIGTERM);
        break;
      case Fault::device_killed:
        device.stop(SIGKILL);
        break;
      case Fault::second_client: {
        intruder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server.port());
        EXPECT_EQ(::connect(intruder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
      }
    }
    const bool dead = reader.wait_for_text("; the line is dead", 10s);
    ASSERT_EQ(::write(master, "\x1b", 1), 1); // Escape
    status = e2e::wait_for(pid, k_time_limit);
    reader.wait_for_text("aborted by user!", 2s);
    screen = unix_lines(reader.text());
    EXPECT_TRUE(transferring) << screen;
    EXPECT_TRUE(dead) << screen;
  }

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << screen;
  EXPECT_EQ(WEXITSTATUS(status), 1) << screen;
  EXPECT_NE(screen.find(server.url() + ": "), std::string::npos) << screen;
  EXPECT_NE(screen.find("aborted by user!"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("fertig!"), std::string::npos) << screen;
  EXPECT_TRUE(e2e::settings_of(terminal) == terminal_before) << "the terminal is given back";
  if (intruder >= 0) {
    ::close(intruder);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionLostInMidTransfer,
                         testing::Values(Fault::server_stopped, Fault::device_killed, Fault::second_client),
                         [](const testing::TestParamInfo<Fault>& fault) {
                           return std::string(fault.param == Fault::server_stopped  ? "ServerStopped"
                                              : fault.param == Fault::device_killed ? "DeviceKilled"
                                                                                    : "SecondClient");
                         });

// A server of our own that misbehaves once the download is under way, in
// front of kt9sim: the run ends by itself (the download completes, or the line
// is dead and nothing more can come), the tool stays small, and the server
// saw DTR and RTS set from the attach on.
struct HostileCase
{
  const char* what;
  e2e::Misbehaviour misbehaviour;
  int status;
  const char* said; // on standard error, after "rfc2217://HOST:PORT: "; "" for nothing
  bool flood = false;
};

class HostileServers : public testing::TestWithParam<HostileCase>
{};

constexpr long k_most_resident_kb = 128 * 1024;

// Runs tavisro against `server` with its output on a pipe; returns the wait
// status, and the peak resident memory seen while it ran.
struct WatchedRun
{
  int status = 0;
  long peak_kb = 0;
  std::string text;
  std::chrono::steady_clock::duration after_signal{};
};

WatchedRun
run_watched(const std::string& hex_path, const std::string& url, const char* wait_for_text = nullptr)
{
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  WatchedRun run;
  e2e::TerminalReader reader(out[0]);
  const pid_t pid = e2e::spawn({ TAVISRO_BINARY, "2", hex_path }, { "TAVISRO_COM2=" + url }, -1, out[1], out[1]);
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + k_time_limit;
  std::chrono::steady_clock::time_point signalled{};
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    run.peak_kb = std::max(run.peak_kb, e2e::peak_resident_kb(pid));
    if (wait_for_text != nullptr && signalled == std::chrono::steady_clock::time_point{} &&
        reader.text().find(wait_for_text) != std::string::npos) {
      std::this_thread::sleep_for(500ms); // in the thick of it
      signalled = std::chrono::steady_clock::now();
      ::kill(pid, SIGTERM);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "did not end in time";
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (signalled != std::chrono::steady_clock::time_point{}) {
    run.after_signal = std::chrono::steady_clock::now() - signalled;
  }
  run.status = status;
  std::this_thread::sleep_for(50ms);
  run.text = unix_lines(reader.text());
  ::close(out[0]);
  return run;
}

TEST_P(HostileServers, TheRunEndsByItselfInBoundedMemory)
{
  const HostileCase& c = GetParam();
  const testing_support::TempDir dir;
  const HexImage hex = e2e::hex_image(24);
  const std::string hex_path = dir.write("image.hex", hex.text);
  Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600");
  e2e::HostileServer server(device.slave(), c.misbehaviour);

  const WatchedRun run = run_watched(hex_path, server.url());

  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.text;
  EXPECT_EQ(WEXITSTATUS(run.status), c.status) << run.text;
  EXPECT_LT(run.peak_kb, k_most_resident_kb);
  EXPECT_GT(run.peak_kb, 0);
  if (std::string(c.said).empty()) {
    EXPECT_EQ(run.text.find(server.url() + ": "), std::string::npos) << run.text;
  } else {
    EXPECT_NE(run.text.find(server.url() + ": " + c.said), std::string::npos) << run.text;
  }
  if (c.flood) {
    EXPECT_GT(server.flooded(), 1'000'000u) << "the flood reached the tool";
  }
  RecordProperty("peak_resident_kb", std::to_string(run.peak_kb));
  RecordProperty("flooded_bytes", std::to_string(server.flooded()));
  EXPECT_TRUE(server.heard("05 09")) << "DTR set (off, as MCR at power-on)";
  EXPECT_TRUE(server.heard("05 0C")) << "RTS set (off)";
  if (c.status == 0) {
    EXPECT_TRUE(device.stop_and_read_image() == hex.image) << "the device's memory is the HEX file's image";
  }
}

INSTANTIATE_TEST_SUITE_P(
  Servers, HostileServers,
  testing::Values(HostileCase{ "Willing", e2e::Misbehaviour::none, 0, "" },
                  HostileCase{ "NopFlood", e2e::Misbehaviour::nop_flood, 0, "", true },
                  HostileCase{ "NotifyFlood", e2e::Misbehaviour::notify_flood, 0, "", true },
                  HostileCase{ "RequestsAndReadsNothing", e2e::Misbehaviour::requests_unread, 125,
                               "the server reads nothing of what we send (64 KB wait for it); the line is dead" },
                  HostileCase{ "OpenSubnegotiation", e2e::Misbehaviour::open_subnegotiation, 125,
                               "the server began a Telnet subnegotiation and never ended it; the line is dead" }),
  [](const testing::TestParamInfo<HostileCase>& param) { return std::string(param.param.what); });

// Whatever the server sends, a signal ends the run at once, with everything
// given back; a hold that lasts is told first.
struct SignalCase
{
  const char* what;
  e2e::Misbehaviour misbehaviour;
  const char* wait_for; // then the signal
};

class HostileServerSignal : public testing::TestWithParam<SignalCase>
{};

TEST_P(HostileServerSignal, ASignalActsWithinASecond)
{
  const testing_support::TempDir dir;
  // Some 7 s of transfer: the first progress text reaches the pipe only
  // with the first full buffer of output, and the signal must still find
  // the transfer going half a second later.
  const std::string hex_path = dir.write("image.hex", e2e::hex_image(1024).text);
  Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600");
  e2e::HostileServer server(device.slave(), GetParam().misbehaviour);

  const WatchedRun run = run_watched(hex_path, server.url(), GetParam().wait_for);

  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.text;
  // The tool's Ctrl-Break, during the transfer.
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.text;
  EXPECT_NE(run.text.find("aborted by user!"), std::string::npos) << run.text;
  EXPECT_LT(run.after_signal, 1s);
  RecordProperty("after_signal_us",
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(run.after_signal).count()));
  RecordProperty("peak_resident_kb", std::to_string(run.peak_kb));
  EXPECT_LT(run.peak_kb, k_most_resident_kb);
  EXPECT_TRUE(server.heard("05 09") && server.heard("05 0C"));
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileServerSignal,
                         testing::Values(SignalCase{ "NopFlood", e2e::Misbehaviour::nop_flood, "(000" },
                                         SignalCase{ "NotifyFlood", e2e::Misbehaviour::notify_flood, "(000" },
                                         SignalCase{ "SuspendedForGood", e2e::Misbehaviour::suspend,
                                                     "(FLOWCONTROL-SUSPEND); it waits for the server" }),
                         [](const testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.what); });

// A server host that vanishes without closing (its network gone): the link
// notices within about 12 s by itself, the line is dead, and the run ends.
// The loopback is taken down in a network of this test's own.
TEST(HostileServerHost, AVanishedHostIsADeadLineWithinSeconds)
{
  const e2e::OwnNetwork network;
  if (!network.ok()) {
    GTEST_SKIP() << "no network namespace of our own to take the loopback down in";
  }
  const testing_support::TempDir dir;
  const std::string hex_path = dir.write("image.hex", e2e::hex_image(256).text);
  Kt9Sim device(KT9SIM_BINARY, dir, "rate=9600");
  WatchedRun run;
  {
    e2e::HostileServer server(device.slave(), e2e::Misbehaviour::vanish);
    run = run_watched(hex_path, server.url());
    EXPECT_NE(run.text.find(server.url() + ": the server's host stopped answering; the line is dead"),
              std::string::npos)
      << run.text;
  }
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.text;
  EXPECT_EQ(WEXITSTATUS(run.status), 125) << run.text;
  EXPECT_LT(run.peak_kb, k_most_resident_kb);
}

} // namespace
