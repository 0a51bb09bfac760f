// Interrupt delivery through the vector table: gating by IER, OUT2, the
// controller's mask and the CPU's interrupt flag; end of interrupt and the
// cascade; the BIOS's default handlers; far entries.
#include "pc/bios_data_area.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/program_layout.h"
#include "pc/runtime.h"
#include "pc/trace.h"
#include "pc/uart8250.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pc::Uart8250;

int g_calls = 0;
bool g_if_inside = true;
std::uint8_t g_byte = 0;
std::uint16_t g_base = 0x3F8;
std::uint16_t g_pic = 0x20;

// A receive handler as a driver writes it: take the byte, end the interrupt.
void
receive_handler()
{
  ++g_calls;
  g_if_inside = pc::current_machine().interrupt_flag();
  pc::inp(static_cast<std::uint16_t>(g_base + 2));
  g_byte = pc::inp(g_base);
  pc::outp(g_pic, 0x20);
  if (g_pic != 0x20) {
    pc::outp(0x20, 0x20);
  }
}

void
other_handler()
{
}

void
hook(std::uint8_t vector, void (*handler)())
{
  pc::Regs r;
  r.ax = static_cast<std::uint16_t>(0x2500 | vector);
  const pc::FarPtr entry = pc::far_entry(handler);
  r.ds = entry.segment;
  r.dx = entry.offset;
  pc::int86(0x21, r);
}

pc::FarPtr
vector_of(std::uint8_t vector)
{
  pc::Regs r;
  r.ax = static_cast<std::uint16_t>(0x3500 | vector);
  pc::int86(0x21, r);
  return pc::far(r.es, r.bx);
}

struct Delivery : ::testing::Test
{
  Delivery()
  {
    g_calls = 0;
    g_byte = 0;
    g_base = 0x3F8;
    g_pic = 0x20;
    auto owned = std::make_unique<pc::ScriptedPeer>();
    peer = owned.get();
    t.machine.wire(1, std::move(owned));
  }

  // 38400 8N1 on COM1.
  void line_setup(std::uint16_t base = 0x3F8)
  {
    pc::outp(static_cast<std::uint16_t>(base + 3), 0x80);
    pc::outp(base, 3);
    pc::outp(static_cast<std::uint16_t>(base + 1), 0);
    pc::outp(static_cast<std::uint16_t>(base + 3), 0x03);
  }

  // Runs machine calls until virtual time passes `until`.
  void run_until(pc::Nanos until)
  {
    while (t.machine.now() < until) {
      pc::peekw(pc::bda::at(pc::bda::k_timer_ticks));
    }
  }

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
  const Case cases[] = {
    { 0x01, 0x08, 0xEF, true, true },  { 0x00, 0x08, 0xEF, true, false },  { 0x01, 0x03, 0xEF, true, false },
    { 0x01, 0x08, 0xFF, true, false }, { 0x01, 0x08, 0xEF, false, false },
  };
  hook(0x0C, receive_handler);
  line_setup();
  for (const Case& c : cases) {
    g_calls = 0;
    pc::outp(0x21, c.imr);
    pc::outp(0x3F9, c.ier);
    pc::outp(0x3FC, c.mcr);
    if (!c.interrupt_flag) {
      pc::disable();
    }
    peer->send_at(t.machine.now() + 100, 'A');
    run_until(t.machine.now() + 1000);
    EXPECT_EQ(g_calls, c.delivered ? 1 : 0) << int{ c.ier } << " " << int{ c.mcr } << " " << int{ c.imr };
    pc::enable();
    pc::inp(0x3F8); // drop what was not taken
    pc::outp(0x20, 0x20);
  }
}

TEST_F(Delivery, HandlerRunsWithInterruptsOffAndIretRestoresThem)
{
  hook(0x0C, receive_handler);
  line_setup();
  pc::outp(0x21, 0xEF);
  pc::outp(0x3F9, 0x01);
  pc::outp(0x3FC, 0x08);
  peer->send_at(t.machine.now() + 100, 'Z');
  run_until(t.machine.now() + 1000);
  ASSERT_EQ(g_calls, 1);
  EXPECT_EQ(g_byte, 'Z');
  EXPECT_FALSE(g_if_inside);
  EXPECT_TRUE(t.machine.interrupt_flag());
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0) << "the handler's EOI ended it";
}

TEST_F(Delivery, InterruptWaitsForStiAndComesAtTheNextCall)
{
  hook(0x0C, receive_handler);
  line_setup();
  pc::outp(0x21, 0xEF);
  pc::outp(0x3F9, 0x01);
  pc::outp(0x3FC, 0x08);
  pc::disable();
  peer->send_at(t.machine.now() + 100, 'Q');
  run_until(t.machine.now() + 1000);
  EXPECT_EQ(g_calls, 0);
  pc::enable();
  EXPECT_EQ(g_calls, 0) << "delivered at the call after STI";
  pc::inp(0x3FD);
  EXPECT_EQ(g_calls, 1);
}

TEST_F(Delivery, WithoutEoiNoFurtherInterruptOfTheLine)
{
  hook(0x0C, [] {
    ++g_calls;
    pc::inp(0x3F8);
  });
  line_setup();
  pc::outp(0x21, 0xEF);
  pc::outp(0x3F9, 0x01);
  pc::outp(0x3FC, 0x08);
  peer->send_text_at(t.machine.now() + 100, "ab");
  run_until(t.machine.now() + 1'000'000);
  EXPECT_EQ(g_calls, 1);
  pc::outp(0x20, 0x20);
  pc::inp(0x3FD);
  EXPECT_EQ(g_calls, 2) << "the second byte's edge waited in IRR";
}

TEST_F(Delivery, UnhookedLineEndsAtTheBiosDefaultHandler)
{
  line_setup();
  pc::outp(0x21, 0xEF);
  pc::outp(0x3F9, 0x01);
  pc::outp(0x3FC, 0x08);
  peer->send_at(t.machine.now() + 100, 'x');
  run_until(t.machine.now() + 1000);
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(pc::inp(0x3F8), 'x');
}

TEST_F(Delivery, VectorIntoNowhereEndsTheRun)
{
  pc::Regs r;
  r.ax = 0x250C;
  r.ds = 0x1234;
  r.dx = 0x5678;
  pc::int86(0x21, r);
  line_setup();
  pc::outp(0x21, 0xEF);
  pc::outp(0x3F9, 0x01);
  pc::outp(0x3FC, 0x08);
  peer->send_at(t.machine.now() + 100, 'x');
  const int status = t.exit_status_of([&] { run_until(t.machine.now() + 1000); });
  EXPECT_EQ(status, pc::k_machine_fault_status);
  EXPECT_NE(t.err.text.find("0Ch points at 1234:5678"), std::string::npos) << t.err.text;
}

TEST(SecondController, Com3OnIrq10EndsAtBothControllers)
{
  pc::MachineSetup setup = testing_support::TestMachine::default_setup();
  setup.com[2] = pc::ComPortSetup{ 0x3E8, 10 };
  testing_support::TestMachine t(setup);
  auto owned = std::make_unique<pc::ScriptedPeer>();
  pc::ScriptedPeer* peer = owned.get();
  t.machine.wire(3, std::move(owned));
  g_calls = 0;
  g_base = 0x3E8;
  g_pic = 0xA0;
  hook(0x72, receive_handler);
  pc::outp(0x3EB, 0x80);
  pc::outp(0x3E8, 3);
  pc::outp(0x3E9, 0);
  pc::outp(0x3EB, 0x03);
  pc::outp(0xA1, static_cast<std::uint8_t>(pc::inp(0xA1) & 0xFB));
  pc::outp(0x3E9, 0x01);
  pc::outp(0x3EC, 0x08);
  peer->send_text_at(t.machine.now() + 100, "12");
  while (t.machine.now() < 1'000'000) {
    pc::inp(0x3ED);
  }
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_byte, '2');
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
}

// An AT: a card on bus IRQ 2 raises IRQ 9 on the slave; the BIOS's vector
// 71h handler ends it there and runs INT 0Ah, where a PC/XT program hooks it.
struct BusIrq2 : ::testing::Test
{
  BusIrq2()
    : t(setup())
  {
    auto owned = std::make_unique<pc::ScriptedPeer>();
    peer = owned.get();
    t.machine.wire(4, std::move(owned));
    t.machine.trace().set_recording(true);
    g_calls = 0;
    g_base = 0x2E8;
    g_pic = 0x20;
  }

  static pc::MachineSetup setup()
  {
    pc::MachineSetup s = testing_support::TestMachine::default_setup();
    s.com[3] = pc::default_com_port(4);
    return s;
  }

  // COM4 at 38400 8N1, receive interrupt on, OUT2 set; master bit 2 unmasked
  // as a driver written for a PC/XT does.
  void open_com4()
  {
    pc::outp(0x2EB, 0x80);
    pc::outp(0x2E8, 3);
    pc::outp(0x2E9, 0);
    pc::outp(0x2EB, 0x03);
    pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) & 0xFB));
    pc::outp(0x2E9, 0x01);
    pc::outp(0x2EC, 0x08);
  }

  void receive(const char* text)
  {
    peer->send_text_at(t.machine.now() + 100, text);
    const pc::Nanos until = t.machine.now() + 1'000'000;
    while (t.machine.now() < until) {
      pc::inp(0x2ED);
    }
  }

  // The ends of interrupt written, in order: "A0" for the slave, "20" for the master.
  std::string eois()
  {
    std::string order;
    for (const pc::TraceEntry& e : t.machine.trace().entries()) {
      if (e.kind == pc::TraceEntry::Kind::port_out && e.value == 0x20 && (e.port == 0x20 || e.port == 0xA0)) {
        order += e.port == 0x20 ? "20 " : "A0 ";
      }
    }
    return order;
  }

  testing_support::TestMachine t;
  pc::ScriptedPeer* peer = nullptr;
};

TEST_F(BusIrq2, ReachesVector0AThroughIrq9WithBothEnds)
{
  EXPECT_EQ(t.machine.master_pic().registers().imr & 0x04, 0) << "the cascade is open from power-on";
  EXPECT_EQ(t.machine.slave_pic().registers().imr & 0x02, 0) << "and IRQ 9 with it";
  hook(0x0A, receive_handler);
  open_com4();
  t.machine.trace().clear();
  receive("42");
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_byte, '2');
  EXPECT_EQ(eois(), "A0 20 A0 20 ") << "the BIOS ends IRQ 9 at the slave, the handler the cascade at the master";
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
}

TEST_F(BusIrq2, UnhookedLineEndsAtTheBiosHandlers)
{
  open_com4();
  t.machine.trace().clear();
  receive("x");
  EXPECT_EQ(eois(), "A0 20 ");
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
  EXPECT_EQ(pc::inp(0x2E8), 'x');
}

TEST_F(BusIrq2, ProgramThatHooksVector71GetsIrq9Itself)
{
  g_pic = 0xA0;
  hook(0x71, receive_handler);
  hook(0x0A, other_handler);
  open_com4();
  receive("7");
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_byte, '7');
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
}

TEST(FarEntry, SameHandlerSameAddressSixteenBytesApart)
{
  testing_support::TestMachine t;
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
  EXPECT_EQ(original.segment, 0xF000) << "the BIOS's default handler";
  hook(0x0B, other_handler);
  EXPECT_EQ(vector_of(0x0B), pc::far_entry(other_handler));
  EXPECT_EQ(pc::peekw(pc::far(0, 0x0B * 4 + 2)), pc::layout::k_entry_segment) << "the table in memory";
  pc::Regs r;
  r.ax = 0x250B;
  r.ds = original.segment;
  r.dx = original.offset;
  pc::int86(0x21, r);
  EXPECT_EQ(vector_of(0x0B), original);
}

} // namespace
