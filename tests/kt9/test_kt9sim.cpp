// kt9sim as its own process, driven through the slave side of its
// pseudo-terminal with termios, as the host-serial link would drive it.
// These run in real time: each wait ends as soon as the expected bytes are in.
#include "tests/kt9/kt9sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using kt9_test::Kt9SimProcess;
using namespace std::chrono_literals;

// The test's own end of the line: the slave, raw, at a chosen rate.
class SlavePort
{
public:
  explicit SlavePort(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
  {
  }
  ~SlavePort()
  {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  bool is_open() const { return m_fd >= 0; }

  void set_rate(speed_t speed)
  {
    termios settings{};
    ASSERT_EQ(tcgetattr(m_fd, &settings), 0);
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    ASSERT_EQ(tcsetattr(m_fd, TCSANOW, &settings), 0);
  }

  void write_all(std::string_view bytes)
  {
    ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string read_until(std::string_view wanted, std::chrono::milliseconds limit)
  {
    return kt9_test::read_until(m_fd, wanted, limit);
  }

private:
  int m_fd;
};

TEST(Kt9Sim, AnswersOnlyAtItsRateThenTakesFramesAndWritesItsImage)
{
  const auto dir = std::filesystem::temp_directory_path();
  const auto image = dir / ("kt9sim_image_" + std::to_string(::getpid()) + ".bin");
  const auto link = dir / ("kt9sim_link_" + std::to_string(::getpid()));
  std::filesystem::remove(image);

  Kt9SimProcess sim({ "rate=9600", "image=" + image.string(), "--link", link.string() });
  ASSERT_TRUE(sim.running());
  const std::string path = sim.slave_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::read_symlink(link), path);

  SlavePort port(link.string());
  ASSERT_TRUE(port.is_open());

  // The wrong rate: the device hears corrupted bytes and says nothing.
  port.set_rate(B19200);
  port.write_all("\r\r\rDownload\r\r");
  EXPECT_EQ(port.read_until("", 300ms), "");

  port.set_rate(B9600);
  port.write_all("\r");
  EXPECT_NE(port.read_until("KT9> ", 2s).find("KT9> "), std::string::npos);
  port.write_all("Download\r\r");
  const std::string reply = port.read_until("load...\r\n", 2s);
  EXPECT_NE(reply.find("load..."), std::string::npos) << reply;

  // Still at 9600: the loader, now at 38400, hears only corrupted bytes.
  port.write_all(kt9_test::frame_at(0x1230, 0xA0));
  EXPECT_EQ(port.read_until("", 200ms), "");

  port.set_rate(B38400);
  kt9_test::expect_frames_answered(port, 0x1230, 0x1240, 0xA0);

  EXPECT_EQ(sim.stop(), 0);
  const std::string written = kt9_test::file_bytes(image);
  ASSERT_EQ(written.size(), 65536u);
  EXPECT_EQ(static_cast<std::uint8_t>(written[0x1230]), 0xA0);
  EXPECT_EQ(static_cast<std::uint8_t>(written[0x1240]), 0xFF);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "link removed at exit";
  std::filesystem::remove(image);
}

// One kt9sim serving two devices: each slave is a device of its own, in its
// own state, and each writes its own image.
TEST(Kt9Sim, ServesSeveralDevicesEachWithItsOwnStateAndImage)
{
  const auto image = std::filesystem::temp_directory_path() / ("kt9sim_two_" + std::to_string(::getpid()) + ".bin");
  for (const char* suffix : { ".1", ".2" }) {
    std::filesystem::remove(image.string() + suffix);
  }
  Kt9SimProcess sim({ "rate=9600", "image=" + image.string(), "--devices", "2" });
  const std::string first = sim.slave_path();
  const std::string second = sim.slave_path();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first, second);

  SlavePort a(first);
  SlavePort b(second);
  ASSERT_TRUE(a.is_open() && b.is_open());
  a.set_rate(B9600);
  b.set_rate(B9600);
  // Only the first is started; the second stays in command mode meanwhile.
  a.write_all("\rDownload\r\r");
  EXPECT_NE(a.read_until("load...\r\n", 2s).find("load..."), std::string::npos);
  b.write_all("\r");
  EXPECT_NE(b.read_until("KT9> ", 2s).find("KT9> "), std::string::npos);
  a.set_rate(B38400);
  kt9_test::expect_frames_answered(a, 0x0100, 0x0110, 0x11);
  b.write_all("Download\r\r");
  EXPECT_NE(b.read_until("load...\r\n", 2s).find("load..."), std::string::npos);
  b.set_rate(B38400);
  kt9_test::expect_frames_answered(b, 0x0200, 0x0210, 0x22);

  EXPECT_EQ(sim.stop(), 0);
  const std::string one = kt9_test::file_bytes(image.string() + ".1");
  const std::string two = kt9_test::file_bytes(image.string() + ".2");
  ASSERT_EQ(one.size(), 65536u);
  ASSERT_EQ(two.size(), 65536u);
  EXPECT_EQ(static_cast<std::uint8_t>(one[0x0100]), 0x11);
  EXPECT_EQ(static_cast<std::uint8_t>(one[0x0200]), 0xFF);
  EXPECT_EQ(static_cast<std::uint8_t>(two[0x0200]), 0x22);
  EXPECT_EQ(static_cast<std::uint8_t>(two[0x0100]), 0xFF);
  for (const char* suffix : { ".1", ".2" }) {
    std::filesystem::remove(image.string() + suffix);
  }
}

TEST(Kt9Sim, ADeviceCountOutOfRangeOrWithALinkIsRefused)
{
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{ { "--devices", "0" },
                                              { "--devices", "257" },
                                              { "--devices", "x" },
                                              { "--devices", "2", "--link", "/tmp/x" } }) {
    SCOPED_TRACE(args[1]);
    Kt9SimProcess sim(args);
    EXPECT_EQ(sim.slave_path(), "");
    EXPECT_EQ(sim.stop(), 2);
  }
}

TEST(Kt9Sim, WritesItsImageOnSigtermBeforeTheTransferEnds)
{
  const auto image = std::filesystem::temp_directory_path() / ("kt9sim_early_" + std::to_string(::getpid()) + ".bin");
  std::filesystem::remove(image);
  Kt9SimProcess sim({ "image=" + image.string() });
  ASSERT_FALSE(sim.slave_path().empty());
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(std::filesystem::file_size(image), 65536u);
  std::filesystem::remove(image);
}

TEST(Kt9Sim, BadOptionIsRefusedByName)
{
  Kt9SimProcess sim({ "rate=9601" });
  EXPECT_EQ(sim.slave_path(), "");
  EXPECT_EQ(sim.stop(), 2);
}

// The second kt9sim on a link takes it over; the first, ending, leaves it be.
TEST(Kt9Sim, RemovesItsLinkOnlyWhileItIsStillItsOwn)
{
  const auto link = std::filesystem::temp_directory_path() / ("kt9sim_shared_link_" + std::to_string(::getpid()));
  Kt9SimProcess first({ "--link", link.string() });
  const std::string first_slave = first.slave_path();
  ASSERT_FALSE(first_slave.empty());
  Kt9SimProcess second({ "--link", link.string() });
  const std::string second_slave = second.slave_path();
  ASSERT_FALSE(second_slave.empty());
  EXPECT_EQ(std::filesystem::read_symlink(link), second_slave);

  EXPECT_EQ(first.stop(), 0);
  ASSERT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link))) << "the second one's link is gone";
  EXPECT_EQ(std::filesystem::read_symlink(link), second_slave);

  EXPECT_EQ(second.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "link removed by its owner";
}

// Every signal that would end it ends it cleanly: its image is written.
TEST(Kt9Sim, OtherEndingSignalsWriteItsImageToo)
{
  for (const int signal : { SIGHUP, SIGQUIT, SIGUSR1, SIGALRM }) {
    const auto image =
      std::filesystem::temp_directory_path() / ("kt9sim_signal_" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(image);
    Kt9SimProcess sim({ "image=" + image.string() });
    ASSERT_FALSE(sim.slave_path().empty());
    EXPECT_EQ(sim.stop(signal), 128 + signal) << signal;
    EXPECT_EQ(std::filesystem::file_size(image), 65536u) << signal;
    std::filesystem::remove(image);
  }
}

TEST(Kt9Sim, AnImageThatCannotBeWrittenIsRefusedAtTheStart)
{
  Kt9SimProcess sim({ "image=/nonexistent-dir/kt9.bin" });
  EXPECT_EQ(sim.slave_path(), "");
  EXPECT_EQ(sim.stop(), 2);
}

} // namespace
