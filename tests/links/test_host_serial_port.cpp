#include "links/custom_rate.h"
#include "links/host_serial_port.h"
#include "pty_pair.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

using links::HostSerialPort;
using links::Parity;
using links::PortFormat;
using links_test::PtyPair;

std::chrono::steady_clock::time_point
in_ms(int ms)
{
  return std::chrono::steady_clock::now() + std::chrono::milliseconds{ ms };
}

class HostSerialPortTest : public testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(pty.slave_path().empty());
    observer = pty.open_observer();
    ASSERT_TRUE(observer.valid());
  }

  std::unique_ptr<HostSerialPort> open_link()
  {
    std::string error;
    auto port = HostSerialPort::open(pty.slave_path(), error);
    EXPECT_TRUE(port) << error;
    return port;
  }

  termios observed() const
  {
    termios t{};
    EXPECT_EQ(::tcgetattr(observer.get(), &t), 0);
    return t;
  }

  links::LineRates observed_rates() const
  {
    links::LineRates rates;
    EXPECT_EQ(links::read_rates(observer.get(), rates), 0);
    return rates;
  }

  PtyPair pty;
  links::UniqueFd observer;
};

// ---- opening ----

TEST_F(HostSerialPortTest, OpensRawAndNonBlocking)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const termios t = observed();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{ CREAD | CLOCAL });
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // Nothing has arrived: a read returns at once with nothing.
  std::array<std::uint8_t, 8> buffer{};
  const links::IoResult got = port->read_some(buffer);
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.error, 0);
}

TEST_F(HostSerialPortTest, SecondOpenIsRefusedAsBusy)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  std::string error;
  EXPECT_FALSE(HostSerialPort::open(pty.slave_path(), error));
  EXPECT_EQ(error, pty.slave_path() + ": " + std::strerror(EBUSY));
}

// The kernel itself keeps other programs out (TIOCEXCL). A privileged test
// run passes it, so the other program is a child without CAP_SYS_ADMIN.
TEST_F(HostSerialPortTest, OtherProgramsCannotOpenThePortWhileHeld)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const std::string path = pty.slave_path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{ _LINUX_CAPABILITY_VERSION_3, 0 };
    std::array<__user_cap_data_struct, 2> caps{};
    if (::syscall(SYS_capget, &header, caps.data()) != 0) {
      ::_exit(100);
    }
    caps[0].effective &= ~(1u << CAP_SYS_ADMIN);
    if (::syscall(SYS_capset, &header, caps.data()) != 0) {
      ::_exit(101);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : (errno == EBUSY ? 1 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "1: EBUSY, 0: opened, 2: another error, 10x: capabilities";
}

TEST_F(HostSerialPortTest, ClosingReleasesThePort)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  port.reset();
  EXPECT_TRUE(open_link());
}

struct OpenFailure
{
  const char* what;
  std::string path;
  int error;
};

class HostSerialPortOpenFailure : public testing::TestWithParam<OpenFailure>
{};

TEST_P(HostSerialPortOpenFailure, NamesThePathAndTheSystemsReason)
{
  std::string error;
  EXPECT_FALSE(HostSerialPort::open(GetParam().path, error));
  EXPECT_EQ(error, GetParam().path + ": " + std::strerror(GetParam().error));
}

std::string
regular_file()
{
  const std::string path = testing::TempDir() + "links_not_a_terminal";
  std::ofstream(path) << "x";
  return path;
}

INSTANTIATE_TEST_SUITE_P(Paths, HostSerialPortOpenFailure,
                         testing::Values(OpenFailure{ "missing", "/dev/tavisro-no-such-port", ENOENT },
                                         OpenFailure{ "directory", "/dev", EISDIR },
                                         OpenFailure{ "device_not_a_terminal", "/dev/null", ENOTTY },
                                         OpenFailure{ "file_not_a_terminal", regular_file(), ENOTTY }),
                         [](const testing::TestParamInfo<OpenFailure>& case_info) { return case_info.param.what; });

// ---- format ----

struct FormatCase
{
  const char* what;
  PortFormat format;
  speed_t speed; // 0: no standard constant
};

class HostSerialPortFormat
  : public HostSerialPortTest
  , public testing::WithParamInterface<FormatCase>
{};

// A pseudo-terminal keeps the rates and the stop bits; recent kernels force
// its word length to 8 and its parity off (the frame bits themselves are
// checked in test_termios_settings.cpp).
TEST_P(HostSerialPortFormat, IsWhatTheTerminalHolds)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const FormatCase& c = GetParam();
  ASSERT_EQ(port->set_format(c.format), 0);

  const termios t = observed();
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.format.stop_bits == 2);
  if (c.speed != 0) {
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
  }
  // Exact rates both ways, whether set by constant or by number.
  const links::LineRates rates = observed_rates();
  EXPECT_EQ(rates.output, c.format.rate);
  EXPECT_EQ(rates.input, c.format.rate);
  const std::optional<PortFormat> held = port->current_format();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->rate, c.format.rate);
  EXPECT_EQ(held->stop_bits, c.format.stop_bits);
  // Still raw.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostSerialPortFormat,
                         testing::Values(FormatCase{ "rate_9600_8N1", { 9'600, 8, Parity::none, 1 }, B9600 },
                                         FormatCase{ "rate_38400_8N1", { 38'400, 8, Parity::none, 1 }, B38400 },
                                         FormatCase{ "rate_115200_8N2", { 115'200, 8, Parity::none, 2 }, B115200 },
                                         FormatCase{ "rate_300_7E1", { 300, 7, Parity::even, 1 }, B300 },
                                         FormatCase{ "custom_31250", { 31'250, 8, Parity::none, 1 }, 0 },
                                         FormatCase{ "custom_23040_8N2", { 23'040, 8, Parity::none, 2 }, 0 },
                                         FormatCase{ "custom_16457", { 16'457, 8, Parity::none, 1 }, 0 }),
                         [](const testing::TestParamInfo<FormatCase>& case_info) { return case_info.param.what; });

// A custom rate must not linger in the input half when a standard one follows.
TEST_F(HostSerialPortTest, StandardRateAfterCustomRateSetsBothDirections)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  ASSERT_EQ(port->set_format({ 31'250, 8, Parity::none, 1 }), 0);
  ASSERT_EQ(port->set_format({ 9'600, 8, Parity::none, 1 }), 0);
  const links::LineRates rates = observed_rates();
  EXPECT_EQ(rates.input, 9'600u);
  EXPECT_EQ(rates.output, 9'600u);
  const termios t = observed();
  EXPECT_EQ(::cfgetispeed(&t), B9600);
}

TEST_F(HostSerialPortTest, RefusesAFormatOutsideItsContract)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const termios before = observed();
  for (const PortFormat& bad : { PortFormat{ 0, 8, Parity::none, 1 }, PortFormat{ 9'600, 9, Parity::none, 1 },
                                 PortFormat{ 9'600, 4, Parity::none, 1 }, PortFormat{ 9'600, 8, Parity::none, 3 } }) {
    EXPECT_EQ(port->set_format(bad), EINVAL);
  }
  EXPECT_EQ(observed().c_cflag, before.c_cflag);
}

// ---- restoring ----

struct Before
{
  const char* what;
  speed_t speed;       // set through the constant, or
  std::uint32_t exact; // 0, or set exactly as a number
};

class HostSerialPortRestore
  : public HostSerialPortTest
  , public testing::WithParamInterface<Before>
{};

TEST_P(HostSerialPortRestore, PutsBackEveryFlagAndTheExactRate)
{
  // A cooked 7E1 terminal, nothing like what the link sets.
  termios t = observed();
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARODD)) | CS7 | PARENB | HUPCL;
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST;
  t.c_cc[VMIN] = 1;
  ::cfsetspeed(&t, GetParam().speed);
  ASSERT_EQ(::tcsetattr(observer.get(), TCSANOW, &t), 0);
  if (GetParam().exact != 0) {
    ASSERT_EQ(links::set_exact_rate(observer.get(), GetParam().exact), 0);
  }
  const termios before = observed();
  const links::LineRates rates_before = observed_rates();

  {
    auto port = open_link();
    ASSERT_TRUE(port);
    ASSERT_EQ(port->set_format({ 57'600, 8, Parity::none, 2 }), 0);
    ASSERT_NE(observed().c_cflag, before.c_cflag);
  }

  const termios after = observed();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
  const links::LineRates rates_after = observed_rates();
  EXPECT_EQ(rates_after.input, rates_before.input);
  EXPECT_EQ(rates_after.output, rates_before.output);
}

INSTANTIATE_TEST_SUITE_P(Settings, HostSerialPortRestore,
                         testing::Values(Before{ "standard_1200", B1200, 0 }, Before{ "custom_31250", B1200, 31'250 }),
                         [](const testing::TestParamInfo<Before>& case_info) { return case_info.param.what; });

TEST_F(HostSerialPortTest, CloseIsFinalAndIdempotent)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  port->close();
  port->close();
  EXPECT_FALSE(port->is_open());
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(port->read_some(buffer).error, EBADF);
  EXPECT_EQ(port->write_all(buffer, in_ms(10)).error, EBADF);
  EXPECT_EQ(port->set_format({}), EBADF);
  EXPECT_FALSE(port->output_rate());
  // The port is free again.
  EXPECT_TRUE(open_link());
}

// ---- modem lines ----

TEST_F(HostSerialPortTest, PseudoTerminalHasNoModemLinesAndReadsActive)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  EXPECT_FALSE(port->has_modem_lines());
  EXPECT_EQ(port->modem_status(), (links::ModemStatus{ true, true }));
  EXPECT_EQ(port->set_modem_lines(false, false), 0);
  EXPECT_EQ(port->set_modem_lines(true, true), 0);
}

// ---- bytes ----

TEST_F(HostSerialPortTest, BytesCrossBothWaysUnchanged)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  // Every byte value, CR, LF, XON, XOFF, ^C and DEL among them.
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  pty.write_master(all);
  std::string received;
  while (received.size() < all.size() && PtyPair::wait_readable(observer.get())) {
    std::array<std::uint8_t, 100> chunk{};
    const links::IoResult got = port->read_some(chunk);
    ASSERT_EQ(got.error, 0);
    received.append(reinterpret_cast<const char*>(chunk.data()), got.count);
  }
  EXPECT_EQ(received, all);

  const std::vector<std::uint8_t> out(all.begin(), all.end());
  const links::IoResult sent = port->write_all(out, in_ms(1'000));
  EXPECT_EQ(sent.count, out.size());
  EXPECT_EQ(sent.error, 0);
  EXPECT_EQ(pty.read_master(all.size()), all);
}

TEST_F(HostSerialPortTest, WriteStopsAtTheDeadlineWhenNobodyReads)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const std::vector<std::uint8_t> flood(1 << 20, 0x55);
  const links::IoResult sent = port->write_all(flood, in_ms(50));
  EXPECT_EQ(sent.error, ETIMEDOUT);
  EXPECT_GT(sent.count, 0u);
  EXPECT_LT(sent.count, flood.size());
}

TEST_F(HostSerialPortTest, ReadReportsTheDeviceGone)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  pty.close_master();
  ASSERT_TRUE(PtyPair::wait_readable(observer.get())); // the hang-up
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(port->read_some(buffer).error, EIO);
}

} // namespace
