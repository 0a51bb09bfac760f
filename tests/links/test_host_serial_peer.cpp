#include "fake_machine_side.h"
#include "links/custom_rate.h"
#include "links/host_serial_peer.h"
#include "links/paced_delivery.h"
#include "pc/uart8250.h"
#include "pty_pair.h"
#include "scripted_system.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

namespace {

using links::HostSerialPeer;
using links_test::FakeScheduler;
using links_test::PtyPair;
using links_test::RecordingLine;

constexpr pc::LineFormat k_9600_8n1{ 12, 0x03 };
constexpr pc::LineFormat k_38400_8n1{ 3, 0x03 };

class HostSerialPeerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(pty.slave_path().empty());
    observer = pty.open_observer();
    ASSERT_TRUE(observer.valid());
    std::string error;
    auto port = links::HostSerialPort::open(pty.slave_path(), error);
    ASSERT_TRUE(port) << error;
    peer = std::make_unique<HostSerialPeer>(std::move(port),
                                            [this](std::string_view message) { reports.emplace_back(message); });
    peer->attach(line, scheduler);
  }

  // Sends `bytes` from the device and polls until the peer holds them all,
  // without letting the machine's clock run.
  void arrive(const std::string& bytes)
  {
    pty.write_master(bytes);
    const std::size_t expected = peer->waiting_for_uart() + bytes.size();
    while (peer->waiting_for_uart() < expected && PtyPair::wait_readable(observer.get())) {
      peer->poll();
    }
    ASSERT_EQ(peer->waiting_for_uart(), expected);
  }

  std::string delivered_text() const
  {
    std::string text;
    for (const auto& d : line.deliveries) {
      text.push_back(static_cast<char>(d.byte.data));
    }
    return text;
  }

  termios observed() const
  {
    termios t{};
    EXPECT_EQ(::tcgetattr(observer.get(), &t), 0);
    return t;
  }

  std::vector<std::string> reports; // outlives the peer, which reports until it is gone
  PtyPair pty;
  host::UniqueFd observer;
  FakeScheduler scheduler;
  RecordingLine line{ scheduler };
  std::unique_ptr<HostSerialPeer> peer;
};

TEST_F(HostSerialPeerTest, AttachGivesActiveModemStatusAndTheResetFormat)
{
  ASSERT_EQ(line.modem_status.size(), 1u);
  EXPECT_EQ(line.modem_status[0], std::make_pair(true, true));
  const termios t = observed();
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{ CS8 });
  // A pseudo-terminal has no DTR or RTS to drive: nothing to report.
  peer->on_modem_control(true, false);
  peer->poll();
  EXPECT_EQ(line.modem_status.size(), 1u);
  EXPECT_TRUE(reports.empty());
}

struct LineFormatCase
{
  const char* what;
  pc::LineFormat format;
  std::uint32_t rate;
  tcflag_t cflag;
};

class HostSerialPeerFormat
  : public HostSerialPeerTest
  , public testing::WithParamInterface<LineFormatCase>
{};

TEST_P(HostSerialPeerFormat, BecomesThePortsSetting)
{
  peer->on_line_format(GetParam().format);
  const termios t = observed();
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), GetParam().cflag);
  links::LineRates rates;
  ASSERT_EQ(links::read_rates(observer.get(), rates), 0);
  EXPECT_EQ(rates.output, GetParam().rate);
  EXPECT_EQ(rates.input, GetParam().rate);
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, HostSerialPeerFormat,
                         testing::Values(LineFormatCase{ "rate_38400_8N1", k_38400_8n1, 38'400, CS8 },
                                         LineFormatCase{ "rate_19200_8N2", { 6, 0x07 }, 19'200, CS8 | CSTOPB },
                                         LineFormatCase{ "custom_23040", { 5, 0x03 }, 23'040, CS8 }),
                         [](const testing::TestParamInfo<LineFormatCase>& case_info) { return case_info.param.what; });

// A pseudo-terminal has no parity: asking for it must not pass in silence.
TEST_F(HostSerialPeerTest, AFrameTheDriverDropsIsReported)
{
  peer->on_line_format({ 12, 0x1A }); // 9600 7E1
  if ((observed().c_cflag & PARENB) != 0) {
    GTEST_SKIP() << "this kernel's pseudo-terminals keep parity";
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], pty.slave_path() + ": asked for 9600 bit/s 7E1, the driver set 9600 bit/s 8N1");
}

TEST_F(HostSerialPeerTest, ABurstReachesTheUartOneCharacterTimeApart)
{
  peer->on_line_format(k_38400_8n1);
  scheduler.call_at(1'000);
  arrive("load...\r\n");
  EXPECT_TRUE(line.deliveries.empty()); // nothing reaches the UART outside a machine call

  // Machine calls every microsecond: each byte comes exactly when the
  // previous one has had its full character time.
  const pc::Nanos step = pc::char_time(k_38400_8n1);
  for (pc::Nanos t = 1'000; t <= 1'000 + 12 * step; t += pc::k_microsecond) {
    scheduler.call_at(t);
  }
  EXPECT_EQ(delivered_text(), "load...\r\n");
  ASSERT_FALSE(line.deliveries.empty());
  EXPECT_EQ(line.deliveries[0].at, 1'000);
  for (std::size_t i = 1; i < line.deliveries.size(); ++i) {
    SCOPED_TRACE(i);
    const pc::Nanos gap = line.deliveries[i].at - line.deliveries[i - 1].at;
    EXPECT_GE(gap, step);
    EXPECT_LT(gap, step + pc::k_microsecond); // at the first call once it is due
    EXPECT_EQ(line.deliveries[i].byte.format, k_38400_8n1);
  }
  EXPECT_EQ(peer->waiting_for_uart(), 0u);
}

// When the machine's calls come further apart than a character time, each
// call still hands the UART one byte, never several at once.
TEST_F(HostSerialPeerTest, SparseMachineCallsStillDeliverOneByteEach)
{
  arrive("ABCDEF");
  const pc::Nanos gap = 3 * pc::char_time(k_9600_8n1);
  for (int call = 1; call <= 6; ++call) {
    scheduler.call_at(call * gap);
    EXPECT_EQ(line.deliveries.size(), static_cast<std::size_t>(call));
  }
  EXPECT_EQ(delivered_text(), "ABCDEF");
}

TEST_F(HostSerialPeerTest, BytesArrivingLaterWaitForTheLastOnesCharacterTime)
{
  arrive("A");
  scheduler.call_at(0);
  ASSERT_EQ(line.deliveries.size(), 1u);
  // A second byte read only a moment later still keeps the UART's pace.
  scheduler.call_at(10 * pc::k_microsecond);
  arrive("B");
  scheduler.call_at(20 * pc::k_microsecond);
  EXPECT_EQ(line.deliveries.size(), 1u);
  scheduler.call_at(pc::char_time(k_9600_8n1));
  ASSERT_EQ(line.deliveries.size(), 2u);
  EXPECT_EQ(line.deliveries[1].at, pc::char_time(k_9600_8n1));
  // After a quiet spell a byte goes through at once.
  const pc::Nanos later = 10 * pc::k_millisecond;
  scheduler.call_at(later);
  arrive("C");
  scheduler.call_at(later);
  ASSERT_EQ(line.deliveries.size(), 3u);
  EXPECT_EQ(line.deliveries[2].at, later);
}

// A PC running behind the host's clock (kept off its core, catching up)
// takes in a byte at the host's time: it reaches the UART when the PC's
// clock gets there, never before it came. A PC ahead of the host gets it at once.
TEST_F(HostSerialPeerTest, ABytePolledWhileThePcIsBehindArrivesAtTheHostsTime)
{
  const pc::Nanos behind = 5 * pc::k_millisecond;
  scheduler.call_at(pc::k_millisecond);
  scheduler.set_host_now(pc::k_millisecond + behind);
  arrive("?");
  scheduler.call_at(pc::k_millisecond + behind - 1);
  EXPECT_TRUE(line.deliveries.empty()) << "delivered before the host had it";
  scheduler.call_at(pc::k_millisecond + behind);
  ASSERT_EQ(line.deliveries.size(), 1u);
  EXPECT_EQ(line.deliveries[0].at, pc::k_millisecond + behind);

  const pc::Nanos ahead_at = 20 * pc::k_millisecond;
  scheduler.call_at(ahead_at);
  scheduler.set_host_now(ahead_at - behind);
  arrive("E");
  scheduler.call_at(ahead_at);
  ASSERT_EQ(line.deliveries.size(), 2u);
  EXPECT_EQ(line.deliveries[1].at, ahead_at);
}

// Once the transmitter is empty, a byte taken in later reaches the UART a
// character after that at the soonest, however late the host let the PC
// look: the device cannot answer the last byte sooner, and a tool that
// counts what has come just after the transmitter empties must not find the
// answer among the bytes sent before it.
TEST_F(HostSerialPeerTest, AfterTheTransmitterEmptiesALaterByteComesACharacterLaterAtTheSoonest)
{
  peer->on_line_format(k_38400_8n1);
  const pc::Nanos empty_at = 2 * pc::k_millisecond;
  scheduler.call_at(empty_at);
  scheduler.set_host_now(empty_at - pc::k_millisecond); // the PC runs ahead
  EXPECT_EQ(peer->on_transmitter_empty(), 0);
  arrive("?");
  scheduler.call_at(empty_at + pc::char_time(k_38400_8n1) - 1);
  EXPECT_TRUE(line.deliveries.empty()) << "an answer sooner than the line allows";
  scheduler.call_at(empty_at + pc::char_time(k_38400_8n1));
  ASSERT_EQ(line.deliveries.size(), 1u);
  EXPECT_EQ(line.deliveries[0].at, empty_at + pc::char_time(k_38400_8n1));
}

// Bytes a look took too late to tell (the host kept the PC away between its
// glance at the clock and the read) wait aside and reach the UART a
// character after the transmitter emptied; bytes of a look in time go as
// they came, before it.
TEST(PacedDelivery, HeldBackBytesComeAfterTheTransmitterEmptiedAndOthersAsTheyCame)
{
  FakeScheduler scheduler;
  RecordingLine line{ scheduler };
  links::PacedDelivery delivery;
  delivery.attach(line, scheduler);
  delivery.set_format(k_38400_8n1);
  const pc::Nanos character = pc::char_time(k_38400_8n1);
  const std::uint8_t stray[] = { 'x' };
  const std::uint8_t answer[] = { '?' };

  scheduler.call_at(pc::k_millisecond);
  delivery.hold_back();
  delivery.push(stray);
  delivery.release_held_back(); // looked in time
  delivery.hold_back();
  delivery.push(answer); // looked too late
  EXPECT_EQ(delivery.on_transmitter_empty(), 0) << "the stray is delivered now, the answer not counted";
  scheduler.call_at(pc::k_millisecond);
  scheduler.call_at(pc::k_millisecond + character - 1);
  EXPECT_EQ(line.deliveries.size(), 1u);
  scheduler.call_at(pc::k_millisecond + character);
  ASSERT_EQ(line.deliveries.size(), 2u);
  EXPECT_EQ(line.deliveries[0].byte.data, 'x');
  EXPECT_EQ(line.deliveries[0].at, pc::k_millisecond);
  EXPECT_EQ(line.deliveries[1].byte.data, '?');
  EXPECT_EQ(line.deliveries[1].at, pc::k_millisecond + character);
}

// What the UART sends reaches the device: a burst's first byte once the
// host's clock has reached its start, the rest held and written together.
TEST_F(HostSerialPeerTest, TransmittedBytesReachTheDevice)
{
  peer->on_line_format(k_38400_8n1);
  const std::string frame = "Download\r\r\xff\x00\x13\x11";
  const pc::Nanos step = pc::char_time(k_38400_8n1);
  const pc::Nanos first_end = 5 * pc::k_millisecond;
  scheduler.set_host_now(0); // the PC runs ahead of the host
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // The UART's events run at the first machine call due, a little late.
    scheduler.call_at(first_end + static_cast<pc::Nanos>(i) * (step + 700));
    peer->on_transmit({ static_cast<std::uint8_t>(frame[i]), k_38400_8n1 });
  }
  EXPECT_EQ(scheduler.host_waits, std::vector<pc::Nanos>{ first_end - step }) << "only the first byte waits";
  EXPECT_EQ(peer->held_for_port(), frame.size());
  EXPECT_FALSE(PtyPair::readable_now(pty.master())) << "the burst held until the machine rests: one write";

  peer->flush();
  EXPECT_EQ(peer->held_for_port(), 0u);
  EXPECT_EQ(pty.read_master(frame.size()), frame);
  EXPECT_EQ(peer->lost_transmit_bytes(), 0u);
}

// Held bytes go out at a poll once the first is a little overdue on the
// host's clock (the machine did not rest, a host busy elsewhere), before the
// setting changes, and at shutdown.
TEST_F(HostSerialPeerTest, HeldBytesGoOutWhenOverdueBeforeASettingAndAtShutdown)
{
  const pc::Nanos step = pc::char_time(k_9600_8n1);
  auto send = [&](const std::string& bytes, pc::Nanos first_end) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      scheduler.call_at(first_end + static_cast<pc::Nanos>(i) * step);
      peer->on_transmit({ static_cast<std::uint8_t>(bytes[i]), k_9600_8n1 });
    }
  };
  scheduler.set_host_now(0);
  send("abc", step);
  peer->poll();
  EXPECT_EQ(peer->held_for_port(), 3u) << "not overdue yet";
  scheduler.set_host_now(2 * step + pc::k_millisecond);
  peer->poll();
  EXPECT_EQ(peer->held_for_port(), 0u);
  EXPECT_EQ(pty.read_master(3), "abc");

  send("def", 10 * pc::k_millisecond);
  peer->on_line_format(k_38400_8n1);
  EXPECT_EQ(pty.read_master(3), "def") << "sent in the old setting, before it changed";

  send("ghi", 20 * pc::k_millisecond);
  peer->shutdown();
  EXPECT_EQ(pty.read_master(3), "ghi");
}

// A byte after a quiet line waits for its own start again; what was held
// from the burst before goes out first.
TEST_F(HostSerialPeerTest, EachBurstWaitsForItsStart)
{
  const pc::Nanos step = pc::char_time(k_9600_8n1);
  const pc::Nanos bursts[] = { 2 * pc::k_millisecond, 60 * pc::k_millisecond };
  scheduler.set_host_now(0);
  for (const pc::Nanos first_end : bursts) {
    for (int i = 0; i < 3; ++i) {
      scheduler.call_at(first_end + i * step);
      peer->on_transmit({ static_cast<std::uint8_t>('x' + i), k_9600_8n1 });
    }
  }
  EXPECT_EQ(scheduler.host_waits, (std::vector<pc::Nanos>{ bursts[0] - step, bursts[1] - step }));
  EXPECT_EQ(peer->held_for_port(), 3u);
  EXPECT_EQ(pty.read_master(3), "xyz");
}

TEST_F(HostSerialPeerTest, ShutdownRestoresThePortAndEndsTheTraffic)
{
  termios before{};
  {
    // What the port held before the link: look at it through a fresh pair.
    PtyPair fresh;
    auto watcher = fresh.open_observer();
    ASSERT_EQ(::tcgetattr(watcher.get(), &before), 0);
  }
  peer->on_line_format({ 1, 0x07 });
  arrive("xyz");
  peer->shutdown();

  const termios after = observed();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  scheduler.call_at(pc::k_second);
  EXPECT_TRUE(line.deliveries.empty()); // the tool has ended: queued bytes are dropped
  peer->on_transmit({ 'x', k_9600_8n1 });
  EXPECT_EQ(peer->lost_transmit_bytes(), 1u);
  peer->poll();
  // The port is free for the next program.
  std::string error;
  EXPECT_TRUE(links::HostSerialPort::open(pty.slave_path(), error)) << error;
}

TEST_F(HostSerialPeerTest, ADeviceThatGoesAwayIsReportedOnce)
{
  pty.close_master();
  ASSERT_TRUE(PtyPair::wait_readable(observer.get())); // the hang-up
  peer->poll();
  peer->poll();
  peer->on_transmit({ 'x', k_9600_8n1 });
  peer->on_line_format(k_38400_8n1);
  ASSERT_EQ(reports.size(), 1u);
  const std::string first_line = pty.slave_path() + ": Input/output error; the port is closed\n";
  EXPECT_EQ(reports[0].substr(0, first_line.size()), first_line);
  EXPECT_NE(reports[0].find("hint: " + pty.slave_path() + " hung up"), std::string::npos) << reports[0];
}

TEST_F(HostSerialPeerTest, EventsThatOutliveThePeerDoNothing)
{
  arrive("AB");
  ASSERT_EQ(scheduler.pending(), 1u);
  peer.reset();
  scheduler.call_at(pc::k_second);
  EXPECT_TRUE(line.deliveries.empty());
}

TEST(HostSerialPeerFactory, MissingPortIsAbsentWithTheReason)
{
  std::string error;
  EXPECT_EQ(links::make_host_serial_peer("/dev/tavisro-no-such-port", error), nullptr);
  EXPECT_EQ(error.substr(0, error.find('\n')), "/dev/tavisro-no-such-port: No such file or directory");
  EXPECT_NE(error.find("\nhint: "), std::string::npos) << error;
}

TEST(HostSerialPeerFactory, OpensAPseudoTerminal)
{
  PtyPair pty;
  std::string error;
  EXPECT_NE(links::make_host_serial_peer(pty.slave_path(), error), nullptr) << error;
}

// ---- a USB adapter's lines and costs, through the system seam and the UART ----

using links_test::ScriptedSystem;
using pc::Uart8250;

// The port behind a faked adapter, wired to the PC's own UART model, which
// the test drives as the tool would.
class HostSerialPeerOnAdapter : public testing::Test
{
protected:
  void SetUp() override { ASSERT_FALSE(pty.slave_path().empty()); }

  void start()
  {
    std::string error;
    auto port = links::HostSerialPort::open(pty.slave_path(), error, system);
    ASSERT_TRUE(port) << error;
    peer = std::make_unique<HostSerialPeer>(std::move(port),
                                            [this](std::string_view message) { reports.emplace_back(message); });
    uart.set_peer(peer.get());
    peer->attach(uart, scheduler);
    attached = system.log.size();
  }

  // The machine's calls, one a millisecond, each polling the peer as the machine does.
  void run_for(pc::Nanos span)
  {
    const pc::Nanos end = scheduler.now() + span;
    while (scheduler.now() < end) {
      scheduler.call_at(scheduler.now() + pc::k_millisecond);
      peer->poll();
    }
  }

  void set_format(std::uint16_t divisor)
  {
    uart.write(Uart8250::LCR, Uart8250::LCR_DLAB);
    uart.write(Uart8250::DLL, static_cast<std::uint8_t>(divisor));
    uart.write(Uart8250::DLM, 0);
    uart.write(Uart8250::LCR, 0x03);
  }

  PtyPair pty;
  ScriptedSystem system;
  FakeScheduler scheduler;
  Uart8250 uart{ scheduler };
  std::vector<std::string> reports;
  std::unique_ptr<HostSerialPeer> peer;
  std::size_t attached = 0; // log entries up to the attach
};

TEST_F(HostSerialPeerOnAdapter, DtrAndRtsFollowMcrFromTheAttachOn)
{
  start();
  EXPECT_EQ(system.lines & (TIOCM_DTR | TIOCM_RTS), 0) << "low, as MCR at power-on";
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2); // what the driver writes when it opens a channel
  EXPECT_EQ(system.count_from(attached, "TIOCMBIS") + system.count_from(attached, "TIOCMBIC"), 0);
  EXPECT_EQ(system.lines & (TIOCM_DTR | TIOCM_RTS), 0);
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2 | Uart8250::MCR_DTR);
  EXPECT_EQ(system.lines & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2 | Uart8250::MCR_RTS);
  EXPECT_EQ(system.lines & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
  EXPECT_TRUE(reports.empty());
}

TEST_F(HostSerialPeerOnAdapter, LinesADriverCannotSetAreReportedOnceAndTheBytesStillFlow)
{
  start();
  system.lines_set_error = EINVAL;
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2 | Uart8250::MCR_DTR);
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2 | Uart8250::MCR_RTS);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], pty.slave_path() + ": cannot drive DTR and RTS (Invalid argument)");
  peer->on_transmit({ 'x', pc::line_format(9'600) });
  peer->flush(); // the machine rests
  EXPECT_EQ(pty.read_master(1), "x");
  EXPECT_EQ(peer->lost_transmit_bytes(), 0u);
}

// A whole exchange as the tool makes it: format, bytes out, a reply in,
// seconds of polling. MSR is never read, so the lines are never asked.
TEST_F(HostSerialPeerOnAdapter, ARunThatNeverReadsMsrNeverAsksForTheLines)
{
  start();
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2);
  uart.write(Uart8250::IER, Uart8250::IER_RDA);
  set_format(12);
  for (const char c : std::string("\r\r\rDownload\r\r")) {
    while ((uart.read(Uart8250::LSR) & Uart8250::LSR_THRE) == 0) {
      run_for(pc::k_millisecond);
    }
    uart.write(Uart8250::THR, static_cast<std::uint8_t>(c));
  }
  pty.write_master("load...\r\n");
  std::string heard;
  for (int ms = 0; ms < 2'000 && heard.size() < 9; ++ms) {
    run_for(pc::k_millisecond);
    if ((uart.read(Uart8250::LSR) & Uart8250::LSR_DR) != 0) {
      heard.push_back(static_cast<char>(uart.read(Uart8250::RBR)));
    }
  }
  EXPECT_EQ(heard, "load...\r\n");
  set_format(3);
  run_for(2 * pc::k_second);
  EXPECT_EQ(system.count_from(attached, "TIOCMGET"), 0);
  EXPECT_GT(system.count_from(attached, "read"), 1'000) << "the run did poll";
}

TEST_F(HostSerialPeerOnAdapter, ReadingMsrAsksForTheLinesAtMostOnceInAFewMilliseconds)
{
  system.lines = TIOCM_CTS | TIOCM_DSR;
  start();
  EXPECT_EQ(uart.read(Uart8250::MSR) & 0xF0, Uart8250::MSR_CTS | Uart8250::MSR_DSR) << "sampled at the open";
  EXPECT_EQ(system.count_from(attached, "TIOCMGET"), 0);

  run_for(10 * pc::k_millisecond);
  system.lines = TIOCM_DSR; // CTS drops
  EXPECT_EQ(uart.read(Uart8250::MSR), Uart8250::MSR_DSR | Uart8250::MSR_DCTS);
  for (int i = 0; i < 100; ++i) {
    uart.read(Uart8250::MSR); // a tool spinning on CTS
  }
  EXPECT_EQ(system.count_from(attached, "TIOCMGET"), 1);

  run_for(5 * pc::k_millisecond);
  system.lines = TIOCM_CTS | TIOCM_DSR;
  EXPECT_EQ(uart.read(Uart8250::MSR), Uart8250::MSR_CTS | Uart8250::MSR_DSR | Uart8250::MSR_DCTS);
  EXPECT_EQ(system.count_from(attached, "TIOCMGET"), 2);
}

// A program that waits for the modem-status interrupt never reads MSR
// first: the lines are then watched, at a low rate.
TEST_F(HostSerialPeerOnAdapter, WhileTheUartInterruptsOnTheLinesTheyAreWatchedSlowly)
{
  start();
  bool irq = false;
  uart.set_irq_callback([&irq](bool level) { irq = level; });
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2);
  uart.write(Uart8250::IER, Uart8250::IER_MS);
  uart.read(Uart8250::MSR); // the power-on change taken
  run_for(500 * pc::k_millisecond);
  const int samples = system.count_from(attached, "TIOCMGET");
  EXPECT_GE(samples, 9);
  EXPECT_LE(samples, 11);
  EXPECT_FALSE(irq);
  system.lines &= ~TIOCM_DSR;
  run_for(60 * pc::k_millisecond);
  EXPECT_TRUE(irq) << "the change reached the UART";
  uart.write(Uart8250::IER, 0);
  const int watched = system.count_from(attached, "TIOCMGET");
  run_for(500 * pc::k_millisecond);
  EXPECT_EQ(system.count_from(attached, "TIOCMGET"), watched) << "not watched any more";
}

TEST_F(HostSerialPeerOnAdapter, ALatencyTimerThatCannotBeSetIsReportedOnce)
{
  system.attributes["/sys/class/tty/ttyUSB0/device/latency_timer"] = "16\n";
  system.attribute_write_error = EACCES;
  start();
  set_format(3);
  set_format(12);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("up to 16 ms"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("echo 1 > /sys/class/tty/ttyUSB0/device/latency_timer"), std::string::npos) << reports[0];
}

} // namespace
