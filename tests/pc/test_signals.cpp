// A host signal that ends a run is the keyboard's Ctrl-Break: IRQ 1, the
// BIOS's buffer and INT 1Bh, then INT 23h at DOS's next check, never at a
// port access and never with interrupts disabled. Without a handler of the
// program's, DOS's own ends the run with 128 + the signal.
#include "pc/bios_data_area.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

namespace {

using testing_support::hook_vector;
using testing_support::TestMachine;
using testing_support::vector_of;

// Counted by the handlers hooked onto INT 23h and INT 1Bh. Tests reset them to zero before each
// count.
int g_breaks = 0;
int g_bios_breaks = 0;

void
ctrl_break()
{
  ++g_breaks;
}

void
bios_break()
{
  ++g_bios_breaks;
}

struct CtrlBreak : ::testing::Test
{
  CtrlBreak()
  {
    g_breaks = 0;
    g_bios_breaks = 0;
  }
  TestMachine t;
};

// The calls of the tool that go through DOS.
struct DosCall
{
  const char* name;
  std::function<void()> call;
};

// Each entry is one path through DOS, and tests drive all of them in turn. At each of them DOS
// checks for a pending break.
const DosCall k_dos_calls[] = {
  { "int 21h", [] { vector_of(0x0B); } },
  { "console printf", [] { pc::con_printf("x"); } },
  { "console putc", [] { pc::con_putc('x'); } },
};

TEST(Signals, WithoutAHandlerTheNextDosCallEndsTheRunWith128PlusTheSignal)
{
  struct Case
  {
    int signal;
    int status;
  };
  // The status is 128 plus the signal number: SIGINT 2 gives 130, SIGTERM 15 gives 143, and SIGHUP
  // 1 gives 129.
  for (const Case& c : { Case{ SIGINT, 130 }, Case{ SIGTERM, 143 }, Case{ SIGHUP, 129 } }) {
    for (const DosCall& dos : k_dos_calls) {
      TestMachine t;
      std::raise(c.signal);
      // exit_status_of returns -1 when the call does not end the run, as here for a port read and
      // a BIOS data area read.
      EXPECT_EQ(t.exit_status_of([] {
        pc::inp(0x3FD);
        pc::peekw(pc::bda::at(pc::bda::k_timer_ticks));
      }),
                -1)
        << "port and memory calls are not DOS calls";
      EXPECT_EQ(t.exit_status_of(dos.call), c.status) << dos.name;
      EXPECT_EQ(t.transcript(), "") << dos.name << ": DOS checks before it writes";
    }
  }
}

TEST(Signals, KeyboardBiosEmptiesItsBufferStoresTheBreakWordAndRaisesInt1B)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.keys = { { 0, 'q' } };
  TestMachine m(setup);
  g_bios_breaks = 0;
  // Hooks INT 1Bh to count the keyboard BIOS's break calls.
  hook_vector(0x1B, bios_break);
  std::uint16_t word = 0;
  ASSERT_TRUE(testing_support::key_waiting(&word));
  EXPECT_EQ(word & 0xFF, 'q');
  std::raise(SIGINT);
  // The port read lets the pending IRQ 1 run, so the keyboard BIOS raises INT 1Bh once.
  pc::inp(0x3FD);
  EXPECT_EQ(g_bios_breaks, 1);
  ASSERT_TRUE(testing_support::key_waiting(&word));
  EXPECT_EQ(word, 0x0000) << "the typed key is gone, the break word waits";
  // Bit 7 of the break flag is set.
  EXPECT_EQ(pc::peekb(pc::bda::at(pc::bda::k_break_flag)) & 0x80, 0x80);
  EXPECT_EQ(m.machine.master_pic().registers().isr, 0) << "the BIOS ended IRQ 1";
  // The later DOS call does not raise INT 1Bh again.
  vector_of(0x0B);
  EXPECT_EQ(g_bios_breaks, 1);
}

TEST_F(CtrlBreak, HandlerRunsOnceAtTheNextDosCallAndTheCallGoesOn)
{
  hook_vector(0x23, ctrl_break);
  for (const DosCall& dos : k_dos_calls) {
    g_breaks = 0;
    std::raise(SIGTERM);
    // A port read, a port write and a BIOS key poll all leave INT 23h alone.
    pc::inp(0x3FD);
    pc::outp(0x3F9, 0);
    std::uint16_t word = 0;
    testing_support::key_waiting(&word);
    EXPECT_EQ(g_breaks, 0) << dos.name << ": not at port, memory or BIOS calls";
    dos.call();
    EXPECT_EQ(g_breaks, 1) << dos.name;
    dos.call();
    EXPECT_EQ(g_breaks, 1) << dos.name << ": once per break";
  }
  // Four 'x's come from the two console calls, each made twice, so no output was cut off by the
  // break.
  EXPECT_EQ(t.transcript(), "xxxx") << "the interrupted output goes on";
  // Vector 23h still points at the program's handler after it ran.
  EXPECT_EQ(vector_of(0x23), pc::far_entry(ctrl_break));
}

TEST_F(CtrlBreak, NeverWhileInterruptsCannotBeTaken)
{
  struct Case
  {
    const char* name;
    std::function<void()> block;
    std::function<void()> unblock;
  };
  // There are two ways to block the break: the CPU's interrupt flag, or bit 1 (IRQ 1) of the
  // master PIC's mask at port 0x21.
  const Case cases[] = {
    { "interrupts disabled before the break", [] { pc::disable(); }, [] { pc::enable(); } },
    { "keyboard line masked", [] { pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) | 0x02)); },
      [] { pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) & ~0x02)); } },
  };
  hook_vector(0x23, ctrl_break);
  for (const Case& c : cases) {
    g_breaks = 0;
    c.block();
    std::raise(SIGHUP);
    for (const DosCall& dos : k_dos_calls) {
      dos.call();
    }
    EXPECT_EQ(g_breaks, 0) << c.name;
    c.unblock();
    // Once unblocked, the pending break is taken at the next DOS call.
    vector_of(0x0B);
    EXPECT_EQ(g_breaks, 1) << c.name;
  }
  // Noted while interrupts were on, then disabled: DOS waits for them.
  g_breaks = 0;
  std::raise(SIGINT);
  // The port read lets IRQ 1 note the break while interrupts are still enabled.
  pc::inp(0x3FD);
  pc::disable();
  vector_of(0x0B);
  pc::con_printf("y");
  EXPECT_EQ(g_breaks, 0) << "with interrupts disabled";
  pc::enable();
  vector_of(0x0B);
  EXPECT_EQ(g_breaks, 1);
}

TEST_F(CtrlBreak, BreakWaitsForTheRunningInterruptHandler)
{
  hook_vector(0x23, ctrl_break);
  // Raises the break and calls DOS from inside an interrupt handler, then copies g_breaks into
  // g_bios_breaks to record the count at that moment.
  hook_vector(0x60, [] {
    std::raise(SIGINT);
    vector_of(0x0B);
    pc::con_putc('h');
    g_bios_breaks = g_breaks;
  });
  pc::Regs r;
  pc::int86(0x60, r);
  EXPECT_EQ(g_bios_breaks, 0) << "a handler runs with interrupts disabled";
  // After int86 returns, the next DOS call takes the held break.
  vector_of(0x0B);
  EXPECT_EQ(g_breaks, 1);
}

TEST(RawConsoleInput, ChecksForTheBreakAndSkipsTheBreakWord)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.keys = { { 5 * pc::k_millisecond, 'a' } };
  TestMachine t(setup);
  g_breaks = 0;
  hook_vector(0x23, ctrl_break);
  std::raise(SIGTERM);
  std::uint16_t word = 0;
  ASSERT_TRUE(testing_support::key_waiting(&word)) << "a tool polling INT 16h sees the break word";
  EXPECT_EQ(word, 0x0000);
  // The handler has run by then, so the key after the break word is returned.
  EXPECT_EQ(testing_support::dos_read_key(), 'a') << "the handler returned: 07h waits past the break word";
  EXPECT_EQ(g_breaks, 1);
}

TEST(RawConsoleInput, WithInterruptsDisabledTheBreakIsReadAsCtrlC)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.keys = { { 5 * pc::k_millisecond, 'b' } };
  TestMachine t(setup);
  g_breaks = 0;
  hook_vector(0x23, ctrl_break);
  std::raise(SIGTERM);
  // The port read stores the break word while interrupts are on. Disabling them afterwards makes
  // DOS's raw read return the break as ^C and not call INT 23h.
  pc::inp(0x3FD);
  pc::disable();
  EXPECT_EQ(testing_support::dos_read_key(), 0x03) << "DOS's console driver hands out the ^C it holds";
  EXPECT_EQ(testing_support::dos_read_key(), 'b');
  pc::enable();
  vector_of(0x0B);
  EXPECT_EQ(g_breaks, 0) << "the break was taken as a key";
}

// Any other signal that would end the process is the host's business: the
// run ends (the machine gives everything back first), the program's break
// handler is not called.
TEST(Signals, OtherEndingSignalsEndTheRunWith128PlusTheSignal)
{
  // Each signal ends the run with 128 plus its number and an error line naming it. INT 23h is
  // never called.
  for (const int signal : { SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ, SIGRTMIN + 1 }) {
    TestMachine t;
    g_breaks = 0;
    hook_vector(0x23, ctrl_break);
    std::raise(signal);
    EXPECT_EQ(t.exit_status_of([] { pc::inp(0x3FD); }), 128 + signal);
    EXPECT_EQ(g_breaks, 0);
    EXPECT_NE(t.err.text.find("(signal " + std::to_string(signal) + "): the run ends"), std::string::npos)
      << t.err.text;
  }
}

TEST(Signals, ABrokenPipeIsOutputGone)
{
  TestMachine t;
  std::raise(SIGPIPE);
  EXPECT_EQ(t.exit_status_of([] { pc::inp(0x3FD); }), 128 + SIGPIPE);
  // SIGPIPE gets its own message, ended by "\r\n".
  EXPECT_EQ(t.err.text, "pc: output gone (standard output or the trace was closed by its reader)\r\n");
}

} // namespace
