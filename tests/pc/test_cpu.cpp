// The CPU's side of interrupts: delivery through the vector table, gated by
// IER, OUT2, the controller's mask and the interrupt flag; IF inside a
// handler and back after it; the BIOS's default handler; a vector into
// nowhere; far entries; the vector table.
#include "pc/bios_data_area.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/trace.h"
#include "pc/uart8250.h"
#include "platform/program_layout.h"
#include "platform/runtime.h"
#include "tests/pc/receive_handler.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using pc::Uart8250;
using testing_support::g_receive;
using testing_support::hook_vector;
using testing_support::other_handler;
using testing_support::receive_handler;
using testing_support::vector_of;

// The fixture is a fresh TestMachine with a ScriptedPeer wired to COM1. The machine owns the peer
// and the fixture keeps only a raw pointer to it.
struct Delivery : ::testing::Test
{
  Delivery()
  {
    // g_receive is global, so it is reset here to keep counts and bytes from carrying over between
    // tests.
    g_receive = {};
    auto owned = std::make_unique<pc::ScriptedPeer>();
    peer = owned.get();
    t.machine.wire(1, std::move(owned));
  }

  // 38400 8N1 on COM1.
  static void line_setup() { testing_support::set_38400_8n1(0x3F8); }

  // COM1 at 38400 8N1 with its receive interrupt on: IER, OUT2, and only
  // IRQ 4 open at the master.
  static void open_com1()
  {
    line_setup();
    pc::outp(0x21, 0xEF);
    pc::outp(0x3F9, 0x01);
    pc::outp(0x3FC, 0x08);
  }

  // Runs machine calls until virtual time passes `until`.
  void run_until(pc::Nanos until) { testing_support::run_until(t.machine, until); }

  testing_support::TestMachine t;
  pc::ScriptedPeer* peer = nullptr;
};

TEST_F(Delivery, GatedByEnableOut2MaskAndInterruptFlag)
{
  struct Case
  {
    std::uint8_t ier;
    std::uint8_t mcr;
    std::uint8_t imr;
    bool interrupt_flag;
    bool delivered;
  };
  // Each row after the first closes one gate: IER 0, OUT2 off (MCR 03h), IRQ 4 masked (FFh), or IF
  // clear. Only the first row, with every gate open, delivers.
  const Case cases[] = {
    { 0x01, 0x08, 0xEF, true, true },  { 0x00, 0x08, 0xEF, true, false },  { 0x01, 0x03, 0xEF, true, false },
    { 0x01, 0x08, 0xFF, true, false }, { 0x01, 0x08, 0xEF, false, false },
  };
  hook_vector(0x0C, receive_handler);
  line_setup();
  for (const Case& c : cases) {
    g_receive.calls = 0;
    pc::outp(0x21, c.imr);
    pc::outp(0x3F9, c.ier);
    pc::outp(0x3FC, c.mcr);
    if (!c.interrupt_flag) {
      pc::disable();
    }
    peer->send_at(t.machine.now() + 100, 'A');
    run_until(t.machine.now() + 1000);
    EXPECT_EQ(g_receive.calls, c.delivered ? 1 : 0) << int{ c.ier } << " " << int{ c.mcr } << " " << int{ c.imr };
    // IF is set again, and the unread byte is taken so that the next case's byte raises a fresh
    // interrupt. The EOI ends whatever a case may have left in service.
    pc::enable();
    pc::inp(0x3F8); // drop what was not taken
    pc::outp(0x20, 0x20);
  }
}

TEST_F(Delivery, HandlerRunsWithInterruptsOffAndIretRestoresThem)
{
  hook_vector(0x0C, receive_handler);
  open_com1();
  peer->send_at(t.machine.now() + 100, 'Z');
  run_until(t.machine.now() + 1000);
  // ASSERT stops the test here so the later checks never read a handler state that was never
  // written.
  ASSERT_EQ(g_receive.calls, 1);
  EXPECT_EQ(g_receive.byte, 'Z');
  EXPECT_FALSE(g_receive.interrupt_flag_inside);
  // The handler saw IF clear, and after its return IF is set again.
  EXPECT_TRUE(t.machine.interrupt_flag());
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0) << "the handler's EOI ended it";
}

TEST_F(Delivery, InterruptWaitsForStiAndComesAtTheNextCall)
{
  hook_vector(0x0C, receive_handler);
  open_com1();
  // With IF clear, the interrupt stays pending through the whole run.
  pc::disable();
  peer->send_at(t.machine.now() + 100, 'Q');
  run_until(t.machine.now() + 1000);
  EXPECT_EQ(g_receive.calls, 0);
  pc::enable();
  EXPECT_EQ(g_receive.calls, 0) << "delivered at the call after STI";
  // Any port read is a machine call, and that call is where the pending interrupt is delivered.
  pc::inp(0x3FD);
  EXPECT_EQ(g_receive.calls, 1);
}

TEST_F(Delivery, WithoutEoiNoFurtherInterruptOfTheLine)
{
  // This handler takes the byte but sends no EOI, so IRQ 4 stays in service at the master.
  hook_vector(0x0C, [] {
    ++g_receive.calls;
    pc::inp(0x3F8);
  });
  open_com1();
  peer->send_text_at(t.machine.now() + 100, "ab");
  run_until(t.machine.now() + 1'000'000);
  EXPECT_EQ(g_receive.calls, 1);
  // The EOI clears the in-service bit, and the read that follows delivers the second byte.
  pc::outp(0x20, 0x20);
  pc::inp(0x3FD);
  EXPECT_EQ(g_receive.calls, 2) << "the second byte's edge waited in IRR";
}

TEST_F(Delivery, UnhookedLineEndsAtTheBiosDefaultHandler)
{
  // With nothing hooked, vector 0Ch is the BIOS's default handler. It ends the interrupt but
  // leaves the byte in the UART for the read below.
  open_com1();
  peer->send_at(t.machine.now() + 100, 'x');
  run_until(t.machine.now() + 1000);
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(pc::inp(0x3F8), 'x');
}

TEST_F(Delivery, VectorIntoNowhereEndsTheRun)
{
  // 1234:5678 is no far entry, so delivering through it ends the run with a fault.
  testing_support::set_vector(0x0C, pc::far(0x1234, 0x5678));
  open_com1();
  peer->send_at(t.machine.now() + 100, 'x');
  // exit_status_of runs the lambda and returns the status the run ended with. The error text names
  // the vector and where it points.
  const int status = t.exit_status_of([&] { run_until(t.machine.now() + 1000); });
  EXPECT_EQ(status, pc::k_machine_fault_status);
  EXPECT_NE(t.err.text.find("0Ch points at 1234:5678"), std::string::npos) << t.err.text;
}

TEST(FarEntry, SameHandlerSameAddressSixteenBytesApart)
{
  testing_support::TestMachine t;
  // far_entry hands out addresses in the entry segment, 16 bytes per handler. Asking again for the
  // same handler gives the same address.
  const pc::FarPtr a = pc::far_entry(receive_handler);
  const pc::FarPtr b = pc::far_entry(other_handler);
  EXPECT_EQ(a.segment, pc::layout::k_entry_segment);
  EXPECT_EQ(b.offset - a.offset, 16);
  EXPECT_EQ(pc::far_entry(receive_handler), a);
}

TEST(Vectors, SetAndReadBack)
{
  testing_support::TestMachine t;
  const pc::FarPtr original = vector_of(0x0B);
  // At start, vector 0Bh points into segment F000h.
  EXPECT_EQ(original.segment, 0xF000) << "the BIOS's default handler";
  hook_vector(0x0B, other_handler);
  EXPECT_EQ(vector_of(0x0B), pc::far_entry(other_handler));
  // Each vector takes 4 bytes at 0000:n*4, offset word first and segment word at +2. For 0Bh that
  // is 0Bh*4+2 = 2Eh.
  EXPECT_EQ(pc::peekw(pc::far(0, 0x0B * 4 + 2)), pc::layout::k_entry_segment) << "the table in memory";
  testing_support::set_vector(0x0B, original);
  EXPECT_EQ(vector_of(0x0B), original);
}

// The CPU alone: a handler left by an exception (a test's exit, the run's
// end) still gives IF back, as IRET would; a vector at no far entry is
// handed back for the BIOS to judge.
TEST(Cpu, EnterClearsIfAndRestoresItAlsoWhenTheHandlerThrows)
{
  // This is a bare Cpu on its own Memory. The static s_ variables let the captureless lambda reach
  // the cpu and record IF.
  pc::Memory memory(true);
  pc::Cpu cpu(memory);
  static bool s_flag_inside = true;
  static pc::Cpu* s_cpu = nullptr;
  s_cpu = &cpu;
  const auto entry = cpu.far_entry([] {
    s_flag_inside = s_cpu->interrupt_flag();
    throw pc::ProcessExit{ 3 };
  });
  ASSERT_TRUE(entry.has_value());
  cpu.set_vector(0x0C, *entry);
  // The ProcessExit passes out of enter, yet IF is back to its value before the INT.
  EXPECT_THROW(cpu.enter(0x0C), pc::ProcessExit);
  EXPECT_FALSE(s_flag_inside);
  EXPECT_TRUE(cpu.interrupt_flag());
  cpu.set_interrupt_flag(false);
  // IF was clear before this INT, so it is still clear after the throw.
  EXPECT_THROW(cpu.enter(0x0C), pc::ProcessExit);
  EXPECT_FALSE(cpu.interrupt_flag()) << "the flag as it was before the INT";

  const pc::FarPtr elsewhere = pc::far(0xF000, 0xE030);
  cpu.set_vector(0x0C, elsewhere);
  // A vector to a plain BIOS address is no far entry. enter runs nothing and returns the address
  // to the caller.
  EXPECT_EQ(cpu.enter(0x0C), std::optional<pc::FarPtr>(elsewhere));
  // entry + 16 is where a next far entry would sit, but none was handed out there, so enter
  // returns that address too.
  cpu.set_vector(0x0C, pc::far(entry->segment, static_cast<std::uint16_t>(entry->offset + 16)));
  EXPECT_TRUE(cpu.enter(0x0C).has_value()) << "a far entry not handed out is no code";
}

} // namespace
