/*
 * Tests a serial port wrapper against a real pseudo-terminal pair and, through a scripted system
 * seam, against behaviour only a real adapter shows. The base fixture opens the pty's slave
 * through the link and keeps a second descriptor, the observer, on the same slave. Each test can
 * then read back with tcgetattr and read_rates what the link left on the terminal, and can try
 * flock from outside. The seam fixture hands a ScriptedSystem to open, and its log of calls lets
 * tests check the order, count and timing of system calls. The tests cover opening and its error
 * text, format and exact rates, restoring at close, modem lines, byte transfer, waiting for output
 * before a rate change, the driver's flags, the latency timer and the hints after an open failure.
 */
#include "links/custom_rate.h"
#include "links/host_serial_port.h"
#include "pty_pair.h"
#include "scripted_system.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace {

using links::HostSerialPort;
using links::Parity;
using links::PortFormat;
using links_test::PtyPair;

// Turns a millisecond count into an absolute steady-clock deadline, the form passed to write_all
// here; in_ms(50) is now plus 50 ms.
std::chrono::steady_clock::time_point
in_ms(int ms)
{
  return std::chrono::steady_clock::now() + std::chrono::milliseconds{ ms };
}

// Each test gets a fresh pseudo-terminal pair. The observer is a separate descriptor on the slave,
// so what the link sets can be read without going through the link's own descriptor.
class HostSerialPortTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // An empty slave path means no pair was made; every test needs one, so setup stops here.
    ASSERT_FALSE(pty.slave_path().empty());
    observer = pty.open_observer();
    ASSERT_TRUE(observer.valid());
  }

  // A failed open is recorded as a test failure carrying the open's error text, and the null
  // pointer is still returned so the caller can ASSERT on it.
  std::unique_ptr<HostSerialPort> open_link()
  {
    std::string error;
    auto port = HostSerialPort::open(pty.slave_path(), error);
    EXPECT_TRUE(port) << error;
    return port;
  }

  // Link and observer share one terminal, so this shows the settings the link last applied.
  termios observed() const
  {
    termios t{};
    EXPECT_EQ(::tcgetattr(observer.get(), &t), 0);
    return t;
  }

  // Exact input and output rates, which also covers rates that have no speed_t constant.
  links::LineRates observed_rates() const
  {
    links::LineRates rates;
    EXPECT_EQ(links::read_rates(observer.get(), rates), 0);
    return rates;
  }

  // The master side feeds bytes in, reads them out and can be closed to hang up the slave.
  PtyPair pty;
  host::UniqueFd observer;
};

// ---- opening ----

TEST_F(HostSerialPortTest, OpensRawAndNonBlocking)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const termios t = observed();
  // Raw mode: no canonical line editing, no echo, no signal characters and no extended input
  // processing.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // No CR/LF translation, no software flow control and no stripping of the eighth bit, so every
  // byte value passes through.
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  // Receiver enabled and modem status ignored, with hardware flow control off as well.
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{ CREAD | CLOCAL });
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // Nothing has arrived: a read returns at once with nothing.
  std::array<std::uint8_t, 8> buffer{};
  // Nothing has been written on the master, so a non-blocking read gives a count of 0 and no error
  // instead of waiting.
  const links::IoResult got = port->read_some(buffer);
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.error, 0);
}

// The first line of an open failure, and the hint line after it ("" for none).
std::pair<std::string, std::string>
split_error(const std::string& error)
{
  // Everything before the first newline is the reason. With no newline, find gives npos, substr(0,
  // npos) takes the whole string and the hint is empty; "p: E\nhint: x" splits into "p: E" and
  // "hint: x".
  const std::size_t end = error.find('\n');
  return { error.substr(0, end), end == std::string::npos ? std::string{} : error.substr(end + 1) };
}

// The first port holds the terminal, so a second open of the same path must fail with EBUSY's text
// plus the in-use note, and a hint must follow.
TEST_F(HostSerialPortTest, SecondOpenIsRefusedAsInUse)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  std::string error;
  EXPECT_FALSE(HostSerialPort::open(pty.slave_path(), error));
  const auto [reason, hint] = split_error(error);
  EXPECT_EQ(reason, pty.slave_path() + ": " + std::strerror(EBUSY) + " (in use by another program)");
  EXPECT_NE(hint.find("ModemManager"), std::string::npos) << hint;
}

// Root passes TIOCEXCL, and root daemons open ports; the lock is what a
// careful one of them holds. A child holds it here, as another program would.
TEST_F(HostSerialPortTest, APortAnotherProgramHasLockedIsInUse)
{
  // Two pipes synchronise with the child. ready carries whether the child got the lock, and
  // release keeps it alive, still holding the lock, until the parent closes the write end.
  std::array<int, 2> ready{};
  std::array<int, 2> release{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(release.data()), 0);
  const std::string path = pty.slave_path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // The child opens the slave itself, not through the link, and takes a non-blocking exclusive
    // flock.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char held = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    char ignored = 0;
    (void)!::read(release[0], &ignored, 1); // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  // Blocks until the child reports, so the lock is known to be held before the link tries.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y') << "the child could not lock the port";

  std::string error;
  // The child sets no TIOCEXCL, so only its flock can make the link refuse, and it must report the
  // same in-use text.
  EXPECT_FALSE(HostSerialPort::open(path, error));
  EXPECT_EQ(split_error(error).first, path + ": " + std::strerror(EBUSY) + " (in use by another program)");

  ::close(release[1]);
  int status = 0;
  // Closing release's write end gives the child end-of-file, so it exits. Waiting for it means its
  // descriptor, and the lock with it, are gone before the retry.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  EXPECT_TRUE(open_link()) << "the lock went with the other program";
}

TEST_F(HostSerialPortTest, HoldsTheLockWhileOpen)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  // The observer is its own open file description, so its flock conflicts with the link's lock and
  // fails with EWOULDBLOCK while the port is open.
  EXPECT_EQ(::flock(observer.get(), LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // Destroying the port must release the lock; the same observer can then take it.
  port.reset();
  EXPECT_EQ(::flock(observer.get(), LOCK_EX | LOCK_NB), 0);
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
    // The child drops CAP_SYS_ADMIN so the kernel's exclusivity applies to it. Exit codes 100 and
    // 101 mark a failed capget or capset, not a result of the check.
    __user_cap_header_struct header{ _LINUX_CAPABILITY_VERSION_3, 0 };
    std::array<__user_cap_data_struct, 2> caps{};
    if (::syscall(SYS_capget, &header, caps.data()) != 0) {
      ::_exit(100);
    }
    // Capability numbers below 32 live in the first data word, and CAP_SYS_ADMIN is among them.
    caps[0].effective &= ~(1u << CAP_SYS_ADMIN);
    if (::syscall(SYS_capset, &header, caps.data()) != 0) {
      ::_exit(101);
    }
    // This open bypasses the link, so only the kernel can refuse it; EBUSY is the expected
    // refusal.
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
  // Reopening succeeds only if destruction gave up both the lock and the exclusive hold.
  EXPECT_TRUE(open_link());
}

// The kernel's drain, on its helper thread, returns for a device that
// drains, and leaves no copy of the descriptor (nor the lock with it) behind.
TEST_F(HostSerialPortTest, TheKernelsDrainReturnsAndLetsGoOfThePort)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const std::vector<std::uint8_t> bytes(64, 0x41);
  // The bytes must all be accepted before the drains, so there is output to wait for.
  ASSERT_EQ(port->write_all(bytes, port->deadline_after(std::chrono::seconds{ 1 })).count, bytes.size());
  // The real system's drain_output, called directly on the port's descriptor, must return 0 for a
  // pty. The port's own drain and a format change, both of which can wait on output, follow.
  EXPECT_EQ(links::os_serial_system().drain_output(port->fd(), port->deadline_after(std::chrono::seconds{ 1 })), 0);
  EXPECT_TRUE(port->drain(port->deadline_after(std::chrono::seconds{ 1 })));
  ASSERT_EQ(port->set_format({ 38'400, 8, Parity::none, 1 }), 0);
  // If the drain's helper thread kept a copy of the descriptor, the lock would outlive the port
  // and the reopen would fail as in use.
  port.reset();
  EXPECT_TRUE(open_link()) << "free again";
}

// One path the link must fail to open: a name for the test, the path, and the errno whose strerror
// text must follow the path.
struct OpenFailure
{
  const char* what;
  std::string path;
  int error;
};

class HostSerialPortOpenFailure : public testing::TestWithParam<OpenFailure>
{};

// The reason line must be exactly path, colon and strerror. Only ENOENT gets a hint, mentioning an
// unplugged device; every other case must have an empty hint.
TEST_P(HostSerialPortOpenFailure, NamesThePathAndTheSystemsReason)
{
  std::string error;
  EXPECT_FALSE(HostSerialPort::open(GetParam().path, error));
  const auto [reason, hint] = split_error(error);
  EXPECT_EQ(reason, GetParam().path + ": " + std::strerror(GetParam().error));
  if (GetParam().error == ENOENT) {
    EXPECT_NE(hint.find("unplugged"), std::string::npos) << hint;
  } else {
    EXPECT_EQ(hint, "") << "no usual cure to offer";
  }
}

std::string
regular_file()
{
  // A one-byte regular file in the test temp directory. It is not a terminal, so it must get
  // ENOTTY, as /dev/null does.
  const std::string path = testing::TempDir() + "links_not_a_terminal";
  std::ofstream(path) << "x";
  return path;
}

// Test names come from each case's what field. /dev is a directory, so open reports EISDIR;
// /dev/null is a device but not a terminal.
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

// The pty fixture combined with one FormatCase per instantiation.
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
  // CSTOPB must be set exactly when two stop bits were asked for. Word length and parity are not
  // compared, because the pty may not keep them.
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.format.stop_bits == 2);
  // Custom rates have no constant, so only the standard cases compare cfgetospeed and cfgetispeed,
  // e.g. both must read B9600 for 9600.
  if (c.speed != 0) {
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
  }
  // Exact rates both ways, whether set by constant or by number.
  const links::LineRates rates = observed_rates();
  EXPECT_EQ(rates.output, c.format.rate);
  EXPECT_EQ(rates.input, c.format.rate);
  // The format the port reports must agree on rate and stop bits; its word length and parity are
  // left unchecked for the same reason.
  const std::optional<PortFormat> held = port->current_format();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->rate, c.format.rate);
  EXPECT_EQ(held->stop_bits, c.format.stop_bits);
  // Still raw.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// Four cases use standard constants, among them 7E1 at 300, whose 7 bits and even parity the pty
// need not keep. Three use rates with no constant, which must still read back exactly in both
// directions.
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
  // The 31 250 leaves a custom rate in place. The 9600 after it must replace that in the input
  // half too, so input reads 9600 and cfgetispeed gives B9600.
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
  // Each of these breaks one rule: rate 0, 9 data bits, 4 data bits, 3 stop bits. Each must get
  // EINVAL, and none may change c_cflag.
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
  // Clears size and odd parity, then sets 7 bits, even parity and hang-up on close, plus canonical
  // mode, echo and input translation, so nearly every flag differs from the raw 8N2 the link sets.
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARODD)) | CS7 | PARENB | HUPCL;
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST;
  t.c_cc[VMIN] = 1;
  ::cfsetspeed(&t, GetParam().speed);
  ASSERT_EQ(::tcsetattr(observer.get(), TCSANOW, &t), 0);
  // For the custom case, B1200 is set first and an exact 31 250 then replaces it, so the restore
  // must bring back a rate no constant expresses.
  if (GetParam().exact != 0) {
    ASSERT_EQ(links::set_exact_rate(observer.get(), GetParam().exact), 0);
  }
  // The baseline is read back rather than taken from t, because the pty may not keep every bit
  // that was requested.
  const termios before = observed();
  const links::LineRates rates_before = observed_rates();

  {
    // The port lives only in this block, and its destruction at the closing brace is the close
    // that must restore everything.
    auto port = open_link();
    ASSERT_TRUE(port);
    ASSERT_EQ(port->set_format({ 57'600, 8, Parity::none, 2 }), 0);
    // Proves the link really changed the terminal, so equality afterwards shows a restore and not
    // a line that was never touched.
    ASSERT_NE(observed().c_cflag, before.c_cflag);
  }

  const termios after = observed();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // Control characters are compared byte for byte, VMIN among them.
  EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
  const links::LineRates rates_after = observed_rates();
  EXPECT_EQ(rates_after.input, rates_before.input);
  EXPECT_EQ(rates_after.output, rates_before.output);
}

// Both cases start from B1200; the second then sets an exact 31 250 over it.
INSTANTIATE_TEST_SUITE_P(Settings, HostSerialPortRestore,
                         testing::Values(Before{ "standard_1200", B1200, 0 }, Before{ "custom_31250", B1200, 31'250 }),
                         [](const testing::TestParamInfo<Before>& case_info) { return case_info.param.what; });

TEST_F(HostSerialPortTest, CloseIsFinalAndIdempotent)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  port->close();
  // A second close must do nothing further.
  port->close();
  EXPECT_FALSE(port->is_open());
  std::array<std::uint8_t, 4> buffer{};
  // After close, every operation reports EBADF. Even set_format with a default-constructed format
  // gets EBADF rather than a format error.
  EXPECT_EQ(port->read_some(buffer).error, EBADF);
  EXPECT_EQ(port->write_all(buffer, in_ms(10)).error, EBADF);
  EXPECT_EQ(port->set_format({}), EBADF);
  // Once closed, there is no output rate to report.
  EXPECT_FALSE(port->output_rate());
  // The port is free again.
  EXPECT_TRUE(open_link());
}

// ---- modem lines ----

TEST_F(HostSerialPortTest, PseudoTerminalHasNoModemLinesAndReadsActive)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  // A pty has no modem lines, so the link reads both inputs as active and accepts line changes as
  // no-ops that return 0.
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
  // All values 0 to 255 in order, so any translation, dropped control character or raised signal
  // shows up as a mismatch.
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  pty.write_master(all);
  std::string received;
  // The loop ends when all 256 bytes have arrived or wait_readable gives false, and the comparison
  // then shows what is missing. Reads take at most 100 bytes, so at least three are needed.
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
  // The master must get back exactly the same 256 bytes.
  EXPECT_EQ(pty.read_master(all.size()), all);
}

TEST_F(HostSerialPortTest, WriteStopsAtTheDeadlineWhenNobodyReads)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  // 1 MiB is written with nobody reading the master. The pty's buffer fills, so the write must
  // stop at the 50 ms deadline with ETIMEDOUT, having sent some bytes but not all.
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
  // Closing the master hangs up the slave. The observer becomes readable, and the link's read must
  // report EIO.
  pty.close_master();
  ASSERT_TRUE(PtyPair::wait_readable(observer.get())); // the hang-up
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(port->read_some(buffer).error, EIO);
}

// ---- what a real adapter adds, through the system seam ----

using links_test::ScriptedSystem;

// The same pseudo-terminal, with the port's system calls going through a
// scripted system that logs them and can fail them.
class HostSerialPortSeam : public HostSerialPortTest
{
protected:
  // Like the base open_link, but passes the scripted system, so every call the port makes is
  // logged and can be made to fail.
  std::unique_ptr<HostSerialPort> open_link()
  {
    std::string error;
    auto port = HostSerialPort::open(pty.slave_path(), error, system);
    EXPECT_TRUE(port) << error;
    return port;
  }

  // Sets or clears HUPCL on the terminal through the observer before the link opens, which picks
  // the close behaviour under test.
  void set_hupcl(bool on)
  {
    termios t{};
    ASSERT_EQ(::tcgetattr(observer.get(), &t), 0);
    t.c_cflag = on ? (t.c_cflag | HUPCL) : (t.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    ASSERT_EQ(::tcsetattr(observer.get(), TCSANOW, &t), 0);
  }

  // Where the first `call` stands in the log; log.size() when it is not there.
  std::size_t first(const std::string& call) const
  {
    // With the log open, flock, TIOCEXCL, first("TIOCEXCL") is 2 and first("tcdrain") is 3, so a
    // call that never happened sorts after every logged one.
    std::size_t i = 0;
    while (i < system.log.size() && system.log[i].call != call) {
      ++i;
    }
    return i;
  }

  // Holds the modem line bits in lines and the calls in log, each with a value and a time; the
  // tests below also set knobs such as char_time, hardware_chars, serial and attributes.
  ScriptedSystem system;
};

// Both output lines the link drives, as one TIOCM mask.
constexpr int k_dtr_rts = TIOCM_DTR | TIOCM_RTS;

TEST_F(HostSerialPortSeam, OpenLowersDtrAndRtsOnceThePortIsOurs)
{
  system.lines = k_dtr_rts | TIOCM_DSR; // raised by the kernel's open; CTS inactive
  auto port = open_link();
  ASSERT_TRUE(port);
  // After open both output lines are low, and the test requires a single TIOCMBIC clearing both
  // bits together.
  EXPECT_EQ(system.lines & k_dtr_rts, 0);
  EXPECT_EQ(system.count("TIOCMBIC"), 1) << "both lines in one call";
  // Only once nobody else holds it, and before anything else is set.
  EXPECT_LT(first("flock"), first("TIOCMBIC"));
  EXPECT_LT(first("TIOCEXCL"), first("TIOCMBIC"));
  EXPECT_LT(first("TIOCMBIC"), first("tcsetattr"));
  EXPECT_TRUE(port->has_modem_lines());
  // CTS inactive and DSR raised at open must read as {false, true}.
  EXPECT_EQ(port->modem_status_at_open(), (links::ModemStatus{ false, true }));
}

TEST_F(HostSerialPortSeam, ModemLinesChangeWithOneCallAndOnlyWhenTheyChange)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  // Calls after mark are the ones that set_modem_lines made.
  const std::size_t mark = system.log.size();
  EXPECT_EQ(port->set_modem_lines(false, false), 0);
  EXPECT_EQ(system.log.size(), mark) << "already low: no call";
  // Raising both from low takes one call, whose logged value is the whole DTR|RTS mask.
  EXPECT_EQ(port->set_modem_lines(true, true), 0);
  EXPECT_EQ(system.lines & k_dtr_rts, k_dtr_rts);
  // Only DTR changes here, so one TIOCMBIC with the DTR bit is made; RTS is already high and is
  // not touched. That makes two calls in all after mark.
  EXPECT_EQ(port->set_modem_lines(false, true), 0);
  EXPECT_EQ(system.lines & k_dtr_rts, TIOCM_RTS);
  ASSERT_EQ(system.log.size(), mark + 2);
  EXPECT_EQ(system.log[mark].value, k_dtr_rts);
  EXPECT_EQ(system.log[mark + 1].call, "TIOCMBIC");
  EXPECT_EQ(system.log[mark + 1].value, TIOCM_DTR);
}

struct LinesAtClose
{
  const char* what;
  // Whether HUPCL is set on the terminal before the link opens.
  bool hupcl;
  int before;   // DTR and RTS as the kernel's open left them
  int expected; // after our close, before the kernel's own close (which lowers them with HUPCL)
};

class HostSerialPortLinesAtClose
  : public HostSerialPortSeam
  , public testing::WithParamInterface<LinesAtClose>
{};

// Without HUPCL the lines stay as a program leaves them, so they are given
// back. With it the close lowers them anyway: raising them first would pulse
// a line a board may reset on.
TEST_P(HostSerialPortLinesAtClose, AreGivenBackWithoutAPulse)
{
  set_hupcl(GetParam().hupcl);
  termios before{};
  ASSERT_EQ(::tcgetattr(observer.get(), &before), 0);
  // CTS is added to the starting lines; only DTR and RTS are compared afterwards.
  system.lines = GetParam().before | TIOCM_CTS;
  auto port = open_link();
  ASSERT_TRUE(port);
  ASSERT_EQ(port->set_modem_lines(false, true), 0); // the tool's last word: RTS only
  const std::size_t mark = system.log.size();
  port->close();
  // With HUPCL clear, the lines return to what open found, so DTR only stays DTR only even though
  // the tool left RTS only. With HUPCL set they stay RTS only, as the tool left them.
  EXPECT_EQ(system.lines & k_dtr_rts, GetParam().expected);
  if (GetParam().hupcl) {
    EXPECT_EQ(system.count_from(mark, "TIOCMBIS"), 0) << "no line raised on the way out";
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(observer.get(), &after), 0);
  // The link changes c_cflag while open; after close it must equal the value read before open,
  // HUPCL included.
  EXPECT_EQ(after.c_cflag, before.c_cflag) << "HUPCL and the rest given back";
}

// Three cases with HUPCL clear cover both lines raised, DTR alone and both low at open. The one
// with HUPCL set expects RTS alone.
INSTANTIATE_TEST_SUITE_P(Cases, HostSerialPortLinesAtClose,
                         testing::Values(LinesAtClose{ "hupcl_clear_both_raised", false, k_dtr_rts, k_dtr_rts },
                                         LinesAtClose{ "hupcl_clear_dtr_only", false, TIOCM_DTR, TIOCM_DTR },
                                         LinesAtClose{ "hupcl_clear_both_low", false, 0, 0 },
                                         LinesAtClose{ "hupcl_set_left_as_the_tool_left_them", true, k_dtr_rts,
                                                       TIOCM_RTS }),
                         [](const testing::TestParamInfo<LinesAtClose>& case_info) { return case_info.param.what; });

TEST_F(HostSerialPortSeam, ARateChangeWaitsUntilWhatWasWrittenHasLeft)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  // At 9600 the 100 bytes take about 100 character times to leave, so a change right after the
  // write has output to wait for.
  ASSERT_EQ(port->set_format({ 9'600, 8, Parity::none, 1 }), 0);
  const std::vector<std::uint8_t> reply(100, 0x3F);
  ASSERT_EQ(port->write_all(reply, port->deadline_after(std::chrono::seconds{ 1 })).count, reply.size());
  // Time here is the scripted system's, in which elapsed and char_time are measured.
  const auto written_at = system.elapsed();
  const std::size_t mark = system.log.size();

  ASSERT_EQ(port->set_format({ 38'400, 8, Parity::none, 1 }), 0);
  // The new setting went in only after the queue had emptied...
  std::size_t set_at = mark;
  // Finds the first tcsetattr after mark, which is the one the 38 400 change made.
  while (set_at < system.log.size() && system.log[set_at].call != "tcsetattr") {
    ++set_at;
  }
  ASSERT_LT(set_at, system.log.size());
  ASSERT_GT(set_at, mark);
  ASSERT_GT(set_at, mark + 1);
  // The two calls just before it must be a TIOCOUTQ that read 0 bytes queued, then tcdrain.
  EXPECT_EQ(system.log[set_at - 2].call, "TIOCOUTQ");
  EXPECT_EQ(system.log[set_at - 2].value, 0);
  EXPECT_EQ(system.log[set_at - 1].call, "tcdrain") << "then the kernel's drain, for the hardware";
  // At least 99 character times passed after the write, so the change waited for the queue instead
  // of cutting the reply short.
  EXPECT_GE(system.log[set_at].at - written_at, 99 * system.char_time);
  // ... polling it, not spinning: about once a millisecond.
  EXPECT_LE(system.count_from(mark, "TIOCOUTQ"), 110);
}

TEST_F(HostSerialPortSeam, ARateChangeGivesUpOnAQueueThatNeverEmpties)
{
  system.char_time = std::chrono::nanoseconds{ 0 }; // a device that stopped taking bytes
  auto port = open_link();
  ASSERT_TRUE(port);
  ASSERT_EQ(port->set_format({ 9'600, 8, Parity::none, 1 }), 0);
  const std::vector<std::uint8_t> bytes(100, 0x55);
  ASSERT_EQ(port->write_all(bytes, port->deadline_after(std::chrono::seconds{ 1 })).count, bytes.size());
  const auto start = system.elapsed();

  ASSERT_EQ(port->set_format({ 38'400, 8, Parity::none, 1 }), 0) << "set all the same";
  const auto waited = system.elapsed() - start;
  // Bounded by the line time of the queue and a large adapter's buffer at
  // the old rate, 12 bits a character, and a margin of 50 ms.
  const auto line_time = std::chrono::nanoseconds{ (100 + 512) * 12 * 1'000'000'000LL / 9'600 };
  EXPECT_GE(waited, line_time);
  EXPECT_LE(waited, line_time + std::chrono::milliseconds{ 51 });
  // The new rate is applied even though the wait ran out.
  EXPECT_EQ(port->current_format()->rate, 38'400u);
}

// A USB adapter's chip holds bytes the kernel's queue no longer counts: the
// change waits for the kernel's drain, which asks the driver about them.
TEST_F(HostSerialPortSeam, ARateChangeWaitsForWhatTheAdaptersChipStillHolds)
{
  // 200 characters are held in the adapter beyond what the kernel's queue counts.
  system.hardware_chars = 200;
  auto port = open_link();
  ASSERT_TRUE(port);
  ASSERT_EQ(port->set_format({ 9'600, 8, Parity::none, 1 }), 0);
  const std::vector<std::uint8_t> bytes(300, 0x55);
  ASSERT_EQ(port->write_all(bytes, port->deadline_after(std::chrono::seconds{ 1 })).count, bytes.size());
  const auto written_at = system.elapsed();
  const std::size_t mark = system.log.size();

  ASSERT_EQ(port->set_format({ 38'400, 8, Parity::none, 1 }), 0);
  std::size_t set_at = mark;
  while (set_at < system.log.size() && system.log[set_at].call != "tcsetattr") {
    ++set_at;
  }
  ASSERT_LT(set_at, system.log.size());
  // All 300 bytes, the 200 in the chip among them, must have had their line time, one char_time
  // each, before the rate changed.
  EXPECT_GE(system.log[set_at].at - written_at, 300 * system.char_time) << "every byte out of the chip first";
  EXPECT_EQ(system.queued(), 0);
}

// A chip that never empties holds the change no longer than the line time of
// a large adapter buffer and the margin, and the rate is set all the same.
TEST_F(HostSerialPortSeam, ARateChangeGivesUpOnAChipThatNeverDrains)
{
  system.hardware_chars = 100;
  // The chip's 100 characters never leave, so only the bound can end the wait.
  system.hardware_stuck = true;
  auto port = open_link();
  ASSERT_TRUE(port);
  ASSERT_EQ(port->set_format({ 9'600, 8, Parity::none, 1 }), 0);
  const std::vector<std::uint8_t> bytes(100, 0x55);
  ASSERT_EQ(port->write_all(bytes, port->deadline_after(std::chrono::seconds{ 1 })).count, bytes.size());
  const auto start = system.elapsed();

  ASSERT_EQ(port->set_format({ 38'400, 8, Parity::none, 1 }), 0);
  const auto waited = system.elapsed() - start;
  // 512 × 12 bits at 9600 bit/s is 640 ms; adding 50 ms gives 690 ms, and the wait must end within
  // the last millisecond before that.
  const auto bound = std::chrono::nanoseconds{ 512 * 12 * 1'000'000'000LL / 9'600 } + std::chrono::milliseconds{ 50 };
  EXPECT_GE(waited, bound - std::chrono::milliseconds{ 1 });
  EXPECT_LE(waited, bound);
  EXPECT_EQ(port->current_format()->rate, 38'400u);
}

TEST_F(HostSerialPortSeam, ARateChangeLongAfterTheLastWriteDoesNotWait)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  const std::vector<std::uint8_t> bytes(10, 0x0D);
  ASSERT_EQ(port->write_all(bytes, port->deadline_after(std::chrono::seconds{ 1 })).count, bytes.size());
  // A 400 ms pause of scripted time follows the write, and the change that comes after it must
  // take no scripted time at all.
  system.sleep_until(system.now() + std::chrono::milliseconds{ 400 }); // the tool's pause
  const auto start = system.elapsed();
  ASSERT_EQ(port->set_format({ 38'400, 8, Parity::none, 1 }), 0);
  EXPECT_EQ(system.elapsed(), start);
}

// ---- the driver's flags ----

// Low latency set, a rate remap left by an old setserial (which makes 38400
// another rate while termios reads 38400) cleared, and both given back at
// the close as they were; a driver already right is left alone.
struct SerialFlagsCase
{
  const char* what;
  // The driver's flags word before open.
  unsigned before;
  // Whether the link must write the flags with TIOCSSERIAL at open.
  bool set_at_open;
};

class HostSerialPortFlags
  : public HostSerialPortSeam
  , public testing::WithParamInterface<SerialFlagsCase>
{};

TEST_P(HostSerialPortFlags, LowLatencyOnRemapOffBothGivenBack)
{
  const SerialFlagsCase& c = GetParam();
  // A serial_struct lets the scripted driver answer for serial flags; without one, as in the next
  // test, there is nothing to set.
  system.serial = serial_struct{};
  system.serial->flags = static_cast<int>(c.before);
  // custom_divisor must pass through both open and close unchanged.
  system.serial->custom_divisor = 7;
  auto port = open_link();
  ASSERT_TRUE(port);
  const auto flags = static_cast<unsigned>(system.serial->flags);
  // The bits the link owns: low latency must be on and the whole speed-remap field cleared, while
  // every other bit must stay as it was.
  constexpr unsigned k_ours = ASYNC_LOW_LATENCY | ASYNC_SPD_MASK;
  EXPECT_EQ(flags & ASYNC_LOW_LATENCY, ASYNC_LOW_LATENCY);
  EXPECT_EQ(flags & ASYNC_SPD_MASK, 0u) << "38400 is 38400";
  EXPECT_EQ(flags & ~k_ours, c.before & ~k_ours) << "the other flags as they were";
  EXPECT_EQ(system.count("TIOCSSERIAL"), c.set_at_open ? 1 : 0);
  port->close();
  // Close must put the original flags back, remap bits included.
  EXPECT_EQ(static_cast<unsigned>(system.serial->flags), c.before) << "given back";
  EXPECT_EQ(system.serial->custom_divisor, 7);
}

// Every case needs a write at open except the last, which already has low latency and no remap.
INSTANTIATE_TEST_SUITE_P(
  Cases, HostSerialPortFlags,
  testing::Values(SerialFlagsCase{ "plain", ASYNC_SKIP_TEST, true },
                  SerialFlagsCase{ "spd_cust_left_over", ASYNC_SPD_CUST | ASYNC_SKIP_TEST, true },
                  SerialFlagsCase{ "spd_hi_with_low_latency", ASYNC_SPD_HI | ASYNC_LOW_LATENCY, true },
                  SerialFlagsCase{ "spd_warp", ASYNC_SPD_WARP, true },
                  SerialFlagsCase{ "already_right", ASYNC_LOW_LATENCY, false }),
  [](const testing::TestParamInfo<SerialFlagsCase>& case_info) { return case_info.param.what; });

TEST_F(HostSerialPortSeam, ADriverWithoutSerialFlagsIsLeftAlone)
{
  auto port = open_link();
  ASSERT_TRUE(port);
  // No serial_struct is scripted, so there must be no TIOCSSERIAL at open or at close.
  EXPECT_EQ(system.count("TIOCSSERIAL"), 0);
  port->close();
  EXPECT_EQ(system.count("TIOCSSERIAL"), 0);
}

// ---- the latency timer ----

const std::string k_latency_attribute = "/sys/class/tty/ttyUSB0/device/latency_timer";

struct LatencyCase
{
  const char* what;
  // Kernel name the scripted system reports for the port; the expected attribute path is built
  // from ttyUSB0.
  std::string kernel_name;
  // nullopt means the attribute file does not exist.
  std::optional<std::string> before; // the attribute's text; nullopt: no such file
  // errno the scripted attribute write fails with; 0 lets it succeed.
  int write_error;
  // Whether the first tune_latency_timer call must return the warning.
  bool warned;
  std::string while_open; // the attribute's text while the port is open
  int writes;             // attempts to write it
};

class HostSerialPortLatency
  : public HostSerialPortSeam
  , public testing::WithParamInterface<LatencyCase>
{};

TEST_P(HostSerialPortLatency, IsSetTo1msOrWarnedAboutOnce)
{
  const LatencyCase& c = GetParam();
  system.kernel_name = c.kernel_name;
  if (c.before) {
    system.attributes[k_latency_attribute] = *c.before;
  }
  system.attribute_write_error = c.write_error;
  auto port = open_link();
  ASSERT_TRUE(port);
  ASSERT_EQ(port->set_format({ 38'400, 8, Parity::none, 1 }), 0);

  // The first call either sets the attribute to 1 without a word or, when the write fails, returns
  // one warning naming the path and the command. A second call returns nothing in every case.
  const std::string warning = port->tune_latency_timer();
  if (c.warned) {
    EXPECT_EQ(warning, pty.slave_path() +
                         ": the adapter holds received bytes up to 16 ms before passing them on, which slows every "
                         "reply; as root: echo 1 > " +
                         k_latency_attribute);
  } else {
    EXPECT_EQ(warning, "");
  }
  EXPECT_EQ(port->tune_latency_timer(), "") << "once";
  // writes counts attempts, including the one that failed with EACCES.
  EXPECT_EQ(system.count("write_text"), c.writes);
  if (c.before) {
    // While open the attribute holds while_open; close must put back the exact earlier text,
    // newline included.
    EXPECT_EQ(system.attributes[k_latency_attribute], c.while_open);
    port->close();
    EXPECT_EQ(system.attributes[k_latency_attribute], *c.before) << "given back";
  }
}

// Only a readable value other than 1 gets a write attempt: 16 becomes 1, or a warning is given on
// EACCES. A value of 1, a missing file, unparsable text and an empty kernel name get no write.
INSTANTIATE_TEST_SUITE_P(Cases, HostSerialPortLatency,
                         testing::Values(LatencyCase{ "ftdi_default_set_to_1", "ttyUSB0", "16\n", 0, false, "1\n", 1 },
                                         LatencyCase{ "ftdi_default_no_permission", "ttyUSB0", "16\n", EACCES, true,
                                                      "16\n", 1 },
                                         LatencyCase{ "already_1", "ttyUSB0", "1\n", 0, false, "1\n", 0 },
                                         LatencyCase{ "no_timer", "ttyUSB0", std::nullopt, 0, false, "", 0 },
                                         LatencyCase{ "unreadable_text", "ttyUSB0", "fast\n", 0, false, "fast\n", 0 },
                                         LatencyCase{ "not_in_sysfs", "", std::nullopt, 0, false, "", 0 }),
                         [](const testing::TestParamInfo<LatencyCase>& case_info) { return case_info.param.what; });

// ---- why a port cannot be opened, and what to do ----

struct HintCase
{
  const char* what;
  // errno the scripted open fails with; 0 lets open succeed.
  int open_error;
  // errno for the scripted flock; 0 lets the lock be taken.
  int flock_error;
  // errno for reading the modem lines; 0 lets the read succeed.
  int lines_error;
  int reported; // the errno in the first line
  // Text the hint line must contain.
  const char* in_hint;
};

class HostSerialPortHint
  : public HostSerialPortSeam
  , public testing::WithParamInterface<HintCase>
{};

TEST_P(HostSerialPortHint, FollowsTheReasonOnALineOfItsOwn)
{
  const HintCase& c = GetParam();
  system.open_error = c.open_error;
  system.flock_error = c.flock_error;
  system.lines_error = c.lines_error;
  std::string error;
  EXPECT_FALSE(HostSerialPort::open(pty.slave_path(), error, system));
  const auto [reason, hint] = split_error(error);
  // rfind(prefix, 0) == 0 checks that the reason starts with path, colon and strerror. In the
  // locked case, flock's EWOULDBLOCK must be reported as EBUSY.
  EXPECT_EQ(reason.rfind(pty.slave_path() + ": " + std::strerror(c.reported), 0), 0u) << reason;
  // The hint is a second line of its own, starting with "hint: ".
  EXPECT_EQ(hint.rfind("hint: ", 0), 0u) << hint;
  EXPECT_NE(hint.find(c.in_hint), std::string::npos) << hint;
  EXPECT_EQ(hint.find('\n'), std::string::npos) << "one line";
  // Every descriptor the link opened must be closed on failure, including failures after open
  // succeeded, such as flock or the modem lines.
  EXPECT_EQ(system.count("open"), system.count("close")) << "nothing left open";
}

// missing and renumbered both fail with ENOENT, so the one ENOENT hint must contain both expected
// phrases.
INSTANTIATE_TEST_SUITE_P(Causes, HostSerialPortHint,
                         testing::Values(HintCase{ "no_permission", EACCES, 0, 0, EACCES, "dialout" },
                                         HintCase{ "busy", EBUSY, 0, 0, EBUSY, "ModemManager" },
                                         HintCase{ "locked", 0, EWOULDBLOCK, 0, EBUSY, "ModemManager" },
                                         HintCase{ "missing", ENOENT, 0, 0, ENOENT, "brltty" },
                                         HintCase{ "renumbered", ENOENT, 0, 0, ENOENT, "/dev/serial/by-id/" },
                                         HintCase{ "no_such_port", ENXIO, 0, 0, ENXIO, "/dev/ttyS" },
                                         HintCase{ "io_error", EIO, 0, 0, EIO, "/dev/ttyS" },
                                         // A /dev/ttyS* without a UART opens; its modem lines tell.
                                         HintCase{ "no_uart", 0, 0, EIO, EIO, "no UART behind it" }),
                         [](const testing::TestParamInfo<HintCase>& case_info) { return case_info.param.what; });

} // namespace
