// kt9sim as a TCP server, driven through a loopback connection as an
// emulator's null modem would drive it: bytes only, no rate on the line.
#include "tests/kt9/kt9sim_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The tool's end: one TCP connection to kt9sim.
class Connection
{
public:
  explicit Connection(const std::string& port)
    : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
  {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(m_fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return m_connected; }
  void write_all(const std::string& bytes)
  {
    ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string read_until(const std::string& wanted, std::chrono::milliseconds limit)
  {
    return kt9_test::read_until(m_fd, wanted, limit);
  }

private:
  int m_fd;
  bool m_connected = false;
};

TEST(Kt9SimTcp, AnswersWhateverTheRateThenTakesFramesAndServesTheNextConnection)
{
  const auto image = std::filesystem::temp_directory_path() / ("kt9sim_tcp_" + std::to_string(::getpid()) + ".bin");
  std::filesystem::remove(image);
  // Its home rate is 19200, but the line cannot say at which rate the tool sends.
  kt9_test::Kt9SimServer sim({ "rate=19200", "image=" + image.string() });
  ASSERT_EQ(sim.address().rfind("127.0.0.1:", 0), 0u) << sim.address();
  {
    Connection tool(sim.port());
    ASSERT_TRUE(tool.connected());
    tool.write_all("\r");
    EXPECT_EQ(tool.read_until("KT9> ", 2s), "\r\nKT9> ");
    tool.write_all("Download\r\r");
    EXPECT_NE(tool.read_until("load...\r\n", 2s).find("load..."), std::string::npos);
    kt9_test::expect_frames_answered(tool, 0x2340, 0x2350, 0xB0);
  }
  // The device stays on: the next tool finds it in command mode.
  Connection next(sim.port());
  ASSERT_TRUE(next.connected());
  next.write_all("\r");
  EXPECT_EQ(next.read_until("KT9> ", 2s), "\r\nKT9> ");

  EXPECT_EQ(sim.stop(), 0);
  const std::string written = kt9_test::file_bytes(image);
  ASSERT_EQ(written.size(), 65536u);
  EXPECT_EQ(static_cast<std::uint8_t>(written[0x2340]), 0xB0);
  EXPECT_EQ(static_cast<std::uint8_t>(written[0x2350]), 0xFF);
  std::filesystem::remove(image);
}

TEST(Kt9SimTcp, ASilentDeviceSaysNothing)
{
  kt9_test::Kt9SimServer sim({ "rate=none" });
  Connection tool(sim.port());
  ASSERT_TRUE(tool.connected());
  tool.write_all("\r\r\rDownload\r\r");
  EXPECT_EQ(tool.read_until("", 300ms), "");
}

TEST(Kt9SimTcp, ServesLoopbackAddressesOnly)
{
  for (const char* address :
       { "192.0.2.1:5000", "0.0.0.0:5000", "127.0.0.1:65536", "127.0.0.1:", "5000", "127.0.0.1:x" }) {
    kt9_test::Kt9SimServer sim({}, address);
    EXPECT_EQ(sim.address(), "") << address;
    EXPECT_EQ(sim.stop(), 2) << address;
  }
}

} // namespace
