// The 8250 model on its own: a clock, its scheduler and a scripted peer.
#include "pc/clock.h"
#include "pc/machine_scheduler.h"
#include "pc/uart8250.h"
#include "tests/support/scripted_peer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using pc::Uart8250;

// Tests the chip alone. Its scheduler runs on the bench clock, the scripted peer schedules byte
// arrivals on the same scheduler, and irq records the level last reported. Members are built in
// declaration order: the clock before the scheduler that uses it, and the scheduler before the
// chip.
struct UartBench : ::testing::Test
{
  UartBench()
  {
    uart.set_irq_callback([this](bool level) { irq = level; });
    uart.set_peer(&peer);
    // The peer needs both the line and the scheduler to deliver bytes at their times.
    peer.attach(uart, events);
  }

  // Lets virtual time run to `when`, running the events due.
  void run_until(pc::Nanos when)
  {
    clock.advance_to(when);
    // Bytes queued with send_at arrive only here, once their time is due.
    events.run_due(clock.now());
  }

  // Sets DLAB, writes the divisor low byte then high byte, then writes LCR with the frame; every
  // frame used here has bit 7 clear, so this last write also leaves the divisor latch.
  void set_format(std::uint16_t divisor, std::uint8_t frame)
  {
    uart.write(Uart8250::LCR, Uart8250::LCR_DLAB);
    uart.write(Uart8250::DLL, static_cast<std::uint8_t>(divisor));
    uart.write(Uart8250::DLM, static_cast<std::uint8_t>(divisor >> 8));
    uart.write(Uart8250::LCR, frame);
  }

  pc::Clock clock{ false, pc::k_microsecond };
  pc::MachineScheduler events{ clock };
  Uart8250 uart{ events };
  pc::ScriptedPeer peer;
  bool irq = false;
};

TEST_F(UartBench, DivisorLatchSharesOffsetsZeroAndOne)
{
  uart.write(Uart8250::IER, 0x05);
  // For 0C03h, DLL takes 03h and DLM takes 0Ch, at the same offsets as RBR/THR and IER.
  set_format(0x0C03, 0x1A);
  EXPECT_EQ(uart.format(), (pc::LineFormat{ 0x0C03, 0x1A }));
  EXPECT_EQ(uart.peek(Uart8250::IER), 0x05) << "IER kept while the divisor was written";
  uart.write(Uart8250::LCR, Uart8250::LCR_DLAB | 0x1A);
  EXPECT_EQ(uart.read(Uart8250::DLL), 0x03);
  EXPECT_EQ(uart.read(Uart8250::DLM), 0x0C);
  uart.write(Uart8250::LCR, 0x1A);
  ASSERT_EQ(peer.formats().size(), 1u) << "the peer hears of the setting once, when DLAB is cleared";
  EXPECT_EQ(peer.formats()[0], (pc::LineFormat{ 0x0C03, 0x1A }));
}

TEST_F(UartBench, ReceivedByteSetsDataReadyUntilRead)
{
  // Divisor 3 with frame 03h (8N1) is the format line_format(38'400) gives, as the first case of
  // ByteAtAnotherFormatArrivesWithFramingError shows, so bytes sent in it arrive with no error.
  set_format(3, 0x03);
  peer.send_at(100, 'K', pc::line_format(38'400));
  run_until(100);
  EXPECT_EQ(uart.peek(Uart8250::LSR) & Uart8250::LSR_DR, Uart8250::LSR_DR);
  EXPECT_EQ(uart.read(Uart8250::RBR), 'K');
  EXPECT_EQ(uart.read(Uart8250::LSR) & Uart8250::LSR_DR, 0);
}

TEST_F(UartBench, SecondByteBeforeReadOverrunsAndReplaces)
{
  set_format(3, 0x03);
  peer.send_at(100, 'a', pc::line_format(38'400));
  // The second byte lands before RBR is read: it replaces 'a' and sets OE.
  peer.send_at(200, 'b', pc::line_format(38'400));
  run_until(200);
  EXPECT_EQ(uart.read(Uart8250::RBR), 'b');
  const std::uint8_t lsr = uart.read(Uart8250::LSR);
  EXPECT_EQ(lsr & Uart8250::LSR_OE, Uart8250::LSR_OE);
  EXPECT_EQ(uart.read(Uart8250::LSR) & Uart8250::LSR_OE, 0) << "reading LSR clears the error bits";
}

TEST_F(UartBench, ByteAtAnotherFormatArrivesWithFramingError)
{
  struct Case
  {
    pc::LineFormat sent;
    bool framing_error;
  };
  // A byte counts as sent in another format if the divisor or the frame differs: 9600 is another
  // divisor, and frame 1Ah at the same rate is 7E1 against 8N1.
  const Case cases[] = {
    { pc::line_format(38'400), false },
    { pc::line_format(9'600), true },
    { pc::line_format(38'400, 0x1A), true },
  };
  for (const Case& c : cases) {
    set_format(3, 0x03);
    // Each case starts 10 ns past the previous one, so time only moves forward.
    peer.send_at(clock.now() + 10, 0x55, c.sent);
    run_until(clock.now() + 10);
    const std::uint8_t data = uart.read(Uart8250::RBR);
    const std::uint8_t lsr = uart.read(Uart8250::LSR);
    EXPECT_EQ((lsr & Uart8250::LSR_FE) != 0, c.framing_error) << c.sent.divisor;
    // A framing error also loses the data: RBR then holds something other than 55h.
    EXPECT_EQ(data == 0x55, !c.framing_error);
  }
}

// Error bits are reset by reading LSR and by nothing else: not by a later
// good byte, not by reading RBR. (LSR 60h: THRE and TEMT, the idle transmitter.)
TEST_F(UartBench, LineStatusErrorsStayUntilLsrIsRead)
{
  struct Step
  {
    char what;        // g: a good byte arrives, b: a byte at another rate, r: RBR read, l: LSR read
    std::uint8_t lsr; // LSR after the step (for l: the value the read gives)
  };
  struct Case
  {
    const char* name;
    std::vector<Step> steps;
  };
  // LSR bits: 60h is idle, DR is 01h, OE 02h and FE 08h. In the first case the bad byte gives
  // 60h+08h+01h = 69h, and the good byte over it adds OE for 6Bh. The first LSR read returns 6Bh
  // and clears the errors, so the second returns 61h, and reading RBR leaves 60h.
  const Case cases[] = {
    { "framing error kept across a later good byte",
      { { 'b', 0x69 }, { 'g', 0x6B }, { 'l', 0x6B }, { 'l', 0x61 }, { 'r', 0x60 } } },
    { "framing error kept after its byte was read", { { 'b', 0x69 }, { 'r', 0x68 }, { 'g', 0x69 }, { 'l', 0x69 } } },
    { "overrun kept across a later good byte",
      { { 'g', 0x61 }, { 'g', 0x63 }, { 'r', 0x62 }, { 'g', 0x63 }, { 'l', 0x63 }, { 'l', 0x61 } } },
    { "overrun and framing error together", { { 'b', 0x69 }, { 'g', 0x6B }, { 'r', 0x6A }, { 'l', 0x6A } } },
    { "good bytes read in time: no error", { { 'g', 0x61 }, { 'r', 0x60 }, { 'g', 0x61 }, { 'l', 0x61 } } },
  };
  set_format(3, 0x03);
  for (const Case& c : cases) {
    uart.read(Uart8250::RBR);
    uart.read(Uart8250::LSR);
    // Reading RBR and then LSR clears data-ready and every error bit, so each case begins from the
    // idle 60h.
    ASSERT_EQ(uart.peek(Uart8250::LSR), 0x60) << c.name;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      std::uint8_t lsr = 0;
      switch (step.what) {
        case 'g':
        case 'b':
          peer.send_at(clock.now() + 10, 0x5A, pc::line_format(step.what == 'g' ? 38'400 : 9'600));
          run_until(clock.now() + 10);
          // peek observes LSR without the clearing that a read would cause.
          lsr = uart.peek(Uart8250::LSR);
          break;
        case 'r':
          uart.read(Uart8250::RBR);
          lsr = uart.peek(Uart8250::LSR);
          break;
        default:
          lsr = uart.read(Uart8250::LSR);
          break;
      }
      EXPECT_EQ(int{ lsr }, int{ step.lsr }) << c.name << ", step " << i + 1 << " (" << step.what << ")";
    }
  }
}

TEST_F(UartBench, LineStatusInterruptStaysUntilLsrIsRead)
{
  set_format(3, 0x03);
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2);
  uart.write(Uart8250::IER, Uart8250::IER_RLS | Uart8250::IER_RDA);
  // 'e' at 9600 brings a framing error; 'k' then comes in good, in the right format.
  peer.send_at(clock.now() + 10, 'e', pc::line_format(9'600));
  peer.send_at(clock.now() + 20, 'k', pc::line_format(38'400));
  run_until(clock.now() + 20);
  uart.read(Uart8250::RBR);
  // Line status outranks received data, so IIR still names it.
  EXPECT_EQ(uart.read(Uart8250::IIR), Uart8250::IIR_RLS) << "the good byte and reading RBR leave it";
  EXPECT_TRUE(irq);
  uart.read(Uart8250::LSR);
  EXPECT_EQ(uart.read(Uart8250::IIR), Uart8250::IIR_NONE);
  EXPECT_FALSE(irq);
}

TEST_F(UartBench, ScratchRegisterKeepsWhatIsWritten)
{
  for (const int value : { 0x00, 0x55, 0xAA, 0xFF }) {
    uart.write(Uart8250::SCR, static_cast<std::uint8_t>(value));
    EXPECT_EQ(uart.read(Uart8250::SCR), value);
  }
  // With DLAB set, SCR still answers at its offset.
  uart.write(Uart8250::LCR, Uart8250::LCR_DLAB);
  EXPECT_EQ(uart.read(Uart8250::SCR), 0xFF) << "the divisor latch does not cover it";
}

// 38400 baud 8N1 is 10 bits per character: 10 / 38400 s = 260,416.67 ns, taken as 260,416, the
// first time at which the peer sees the byte.
TEST_F(UartBench, TransmitTakesOneCharacterTimeAt38400)
{
  set_format(3, 0x03);
  const pc::Nanos start = clock.now();
  uart.write(Uart8250::THR, 'x');
  // The first byte leaves THR at once for the shift register, so THRE is set while TEMT stays
  // clear.
  EXPECT_NE(uart.peek(Uart8250::LSR) & Uart8250::LSR_THRE, 0) << "the byte moved on to the shift register";
  EXPECT_EQ(uart.peek(Uart8250::LSR) & Uart8250::LSR_TEMT, 0);
  uart.write(Uart8250::THR, 'y');
  EXPECT_EQ(uart.peek(Uart8250::LSR) & Uart8250::LSR_THRE, 0) << "the second byte waits in THR";
  run_until(start + 260'415);
  EXPECT_TRUE(peer.received().empty());
  run_until(start + 260'416);
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_NE(uart.peek(Uart8250::LSR) & Uart8250::LSR_THRE, 0);
  // The second byte starts where the first ends, exactly one character time later.
  run_until(start + 2 * 260'416);
  ASSERT_EQ(peer.received().size(), 2u);
  EXPECT_EQ(peer.received()[1].at - peer.received()[0].at, 260'416);
  EXPECT_EQ(peer.received_text(), "xy");
  EXPECT_EQ(peer.received()[1].byte.format, pc::line_format(38'400));
  EXPECT_NE(uart.peek(Uart8250::LSR) & Uart8250::LSR_TEMT, 0);
}

TEST_F(UartBench, InterruptOutputNeedsEnableBitAndOut2)
{
  struct Case
  {
    std::uint8_t ier;
    std::uint8_t mcr;
    bool irq;
  };
  // irq rises only when the source is enabled in IER and OUT2 is set in MCR. DTR and RTS do not
  // stand in for OUT2, and enabling only THRE and MS leaves no request once IIR and MSR have been
  // read.
  const Case cases[] = {
    { 0x00, Uart8250::MCR_OUT2, false },
    { Uart8250::IER_RDA, 0x00, false },
    { Uart8250::IER_RDA, Uart8250::MCR_DTR | Uart8250::MCR_RTS, false },
    { Uart8250::IER_RDA, Uart8250::MCR_OUT2, true },
    { Uart8250::IER_THRE | Uart8250::IER_MS, Uart8250::MCR_OUT2, false },
  };
  set_format(3, 0x03);
  for (const Case& c : cases) {
    uart.write(Uart8250::IER, 0);
    uart.read(Uart8250::IIR); // takes back a pending THR-empty interrupt
    uart.read(Uart8250::MSR);
    uart.write(Uart8250::MCR, c.mcr);
    uart.write(Uart8250::IER, c.ier);
    // Reading IIR and MSR again after enabling drops a THRE or modem status request, so irq then
    // reflects received data alone.
    uart.read(Uart8250::IIR);
    uart.read(Uart8250::MSR);
    peer.send_at(clock.now() + 10, 'z', pc::line_format(38'400));
    run_until(clock.now() + 10);
    EXPECT_EQ(irq, c.irq) << int{ c.ier } << " " << int{ c.mcr };
    uart.read(Uart8250::RBR);
    EXPECT_FALSE(irq) << "reading RBR ends the request";
  }
}

TEST_F(UartBench, InterruptIdentificationByPriority)
{
  set_format(3, 0x03);
  uart.write(Uart8250::MCR, Uart8250::MCR_OUT2);
  // IER_MASK enables all four sources.
  uart.write(Uart8250::IER, Uart8250::IER_MASK);
  EXPECT_EQ(uart.peek(Uart8250::IIR), Uart8250::IIR_THRE) << "enabling ETBEI with THR empty raises it";
  peer.send_at(clock.now() + 10, 'q', pc::line_format(9'600));
  // A 9600 byte brings both a framing error and data ready, so the reads show the order: line
  // status, received data, THR empty, then modem status.
  run_until(clock.now() + 10);
  EXPECT_EQ(uart.read(Uart8250::IIR), Uart8250::IIR_RLS);
  uart.read(Uart8250::LSR);
  EXPECT_EQ(uart.read(Uart8250::IIR), Uart8250::IIR_RDA);
  uart.read(Uart8250::RBR);
  EXPECT_EQ(uart.read(Uart8250::IIR), Uart8250::IIR_THRE);
  EXPECT_EQ(uart.read(Uart8250::IIR), Uart8250::IIR_MS) << "reading IIR took back THR empty";
  uart.read(Uart8250::MSR);
  EXPECT_EQ(uart.read(Uart8250::IIR), Uart8250::IIR_NONE);
  EXPECT_FALSE(irq);
}

TEST_F(UartBench, ModemStatusFollowsPeerWithDeltas)
{
  // The peer starts with CTS and DSR on.
  EXPECT_EQ(uart.peek(Uart8250::MSR) & (Uart8250::MSR_CTS | Uart8250::MSR_DSR), Uart8250::MSR_CTS | Uart8250::MSR_DSR);
  uart.read(Uart8250::MSR);
  peer.set_modem_lines(false, true);
  // CTS fell, so MSR shows DSR and the CTS delta; the read clears the delta, and the next read
  // gives DSR alone.
  EXPECT_EQ(uart.read(Uart8250::MSR), Uart8250::MSR_DSR | Uart8250::MSR_DCTS);
  EXPECT_EQ(uart.read(Uart8250::MSR), Uart8250::MSR_DSR);
}

TEST_F(UartBench, ModemControlLinesReachThePeer)
{
  // The peer sees DTR and RTS as MCR sets them; the next write replaces both.
  uart.write(Uart8250::MCR, Uart8250::MCR_DTR | Uart8250::MCR_OUT2);
  EXPECT_TRUE(peer.dtr());
  EXPECT_FALSE(peer.rts());
  uart.write(Uart8250::MCR, Uart8250::MCR_RTS);
  EXPECT_FALSE(peer.dtr());
  EXPECT_TRUE(peer.rts());
}

TEST_F(UartBench, LoopBackFeedsTheReceiverNotThePeer)
{
  set_format(3, 0x03);
  uart.write(Uart8250::MCR, Uart8250::MCR_LOOP | Uart8250::MCR_RTS);
  // In loop-back, RTS in MCR shows as CTS in the upper nibble of MSR.
  EXPECT_EQ(uart.peek(Uart8250::MSR) & 0xF0, Uart8250::MSR_CTS);
  uart.write(Uart8250::THR, 0x42);
  // One character time is enough for the looped byte to reach RBR.
  run_until(clock.now() + pc::char_time(pc::line_format(38'400)));
  EXPECT_TRUE(peer.received().empty());
  EXPECT_EQ(uart.read(Uart8250::RBR), 0x42);
}

TEST_F(UartBench, LoopBackHoldsDtrAndRtsInactiveAtThePeer)
{
  uart.write(Uart8250::MCR, Uart8250::MCR_DTR | Uart8250::MCR_RTS);
  ASSERT_TRUE(peer.dtr() && peer.rts());
  uart.write(Uart8250::MCR, Uart8250::MCR_LOOP | Uart8250::MCR_DTR | Uart8250::MCR_RTS);
  EXPECT_FALSE(peer.dtr());
  EXPECT_FALSE(peer.rts());
  // Inside the loop, DTR drives DSR and RTS drives CTS.
  EXPECT_EQ(uart.peek(Uart8250::MSR) & (Uart8250::MSR_CTS | Uart8250::MSR_DSR), Uart8250::MSR_CTS | Uart8250::MSR_DSR)
    << "inside the chip they still drive the modem status";
  // Leaving loop-back gives the peer the MCR lines again.
  uart.write(Uart8250::MCR, Uart8250::MCR_DTR);
  EXPECT_TRUE(peer.dtr());
  EXPECT_FALSE(peer.rts());
}

// A peer that samples its lines only when the tool looks, as a host port does.
class SampledPeer final : public pc::Peer
{
public:
  // Keeps only the line and schedules nothing.
  void attach(pc::ComLine& line, pc::Scheduler&) override { m_line = &line; }
  void on_transmit(pc::LineByte) override {}
  void on_modem_status_read() override
  {
    ++reads;
    // Each MSR read sets CTS from `cts`, with DSR always on.
    m_line->set_modem_status(cts, true);
  }

  bool cts = true;
  int reads = 0;

private:
  pc::ComLine* m_line = nullptr;
};

TEST_F(UartBench, ReadingMsrLetsThePeerSampleItsLinesFirst)
{
  SampledPeer sampled;
  // Replaces the bench's scripted peer for this test.
  uart.set_peer(&sampled);
  sampled.attach(uart, events);
  sampled.cts = false;
  EXPECT_EQ(uart.read(Uart8250::MSR) & Uart8250::MSR_CTS, 0) << "the fresh sample, not the old one";
  EXPECT_EQ(sampled.reads, 1);
  uart.peek(Uart8250::MSR);
  uart.read(Uart8250::LSR);
  EXPECT_EQ(sampled.reads, 1) << "only a read of MSR asks";
  uart.write(Uart8250::MCR, Uart8250::MCR_LOOP);
  // In loop-back, an MSR read does not reach the peer.
  uart.read(Uart8250::MSR);
  EXPECT_EQ(sampled.reads, 1) << "in loop-back MSR shows MCR, not the peer";
}

TEST_F(UartBench, TellsWhetherAModemStatusChangeInterrupts)
{
  EXPECT_FALSE(uart.modem_status_interrupt_enabled());
  uart.write(Uart8250::IER, Uart8250::IER_MS | Uart8250::IER_RDA);
  EXPECT_TRUE(uart.modem_status_interrupt_enabled());
  uart.write(Uart8250::IER, Uart8250::IER_RDA);
  EXPECT_FALSE(uart.modem_status_interrupt_enabled());
}

// Time is bits per character over the rate: a start bit, 5 to 8 data bits, an optional parity bit
// and 1 or 2 stop bits, truncated to whole ns. Divisor 1 is 115200 baud, so 10 bits take 86,805
// ns. 8O2 at divisor 12 (9600 baud) is 12 bits, which take 1,250,000 ns.
TEST(UartTiming, CharacterTimeFromDivisorAndFrame)
{
  struct Case
  {
    pc::LineFormat format;
    pc::Nanos time;
  };
  const Case cases[] = {
    { pc::line_format(38'400), 260'416 },      { pc::line_format(9'600), 1'041'666 },
    { pc::line_format(1'200), 8'333'333 },     { pc::LineFormat{ 1, 0x03 }, 86'805 },
    { pc::LineFormat{ 12, 0x1A }, 1'041'666 }, // 7E1: 10 bits as well
    { pc::LineFormat{ 12, 0x0F }, 1'250'000 }, // 8O2: 12 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::char_time(c.format), c.time) << c.format.divisor << "/" << int{ c.format.frame };
  }
}

} // namespace
