// The controller pair as the PC wires it: a card on the slave (IRQ 10) ends
// at both; the bus's IRQ 2 reaching the slave's IRQ 9, which the BIOS sends
// on to vector 0Ah.
#include "pc/interrupt_controllers.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/trace.h"
#include "platform/runtime.h"
#include "tests/pc/receive_handler.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::g_receive;
using testing_support::hook_vector;
using testing_support::other_handler;
using testing_support::receive_handler;

TEST(SecondController, Com3OnIrq10EndsAtBothControllers)
{
  pc::MachineSetup setup = testing_support::TestMachine::default_setup();
  // COM3 at 3E8h is put on IRQ 10, which sits on the slave and is delivered through vector 72h.
  setup.com[2] = pc::ComPortSetup{ 0x3E8, 10 };
  testing_support::TestMachine t(setup);
  auto owned = std::make_unique<pc::ScriptedPeer>();
  pc::ScriptedPeer* peer = owned.get();
  t.machine.wire(3, std::move(owned));
  g_receive = {};
  g_receive.base = 0x3E8;
  // A0h makes the handler send its EOI to the slave and then to the master, as a line on the slave
  // needs.
  g_receive.pic = 0xA0;
  hook_vector(0x72, receive_handler);
  testing_support::set_38400_8n1(0x3E8);
  // Clearing slave mask bit 2 opens IRQ 10 and keeps the slave's other mask bits as they were.
  pc::outp(0xA1, static_cast<std::uint8_t>(pc::inp(0xA1) & 0xFB));
  pc::outp(0x3E9, 0x01);
  pc::outp(0x3EC, 0x08);
  peer->send_text_at(t.machine.now() + 100, "12");
  // Port reads continue until 1 ms of virtual time so that both bytes get delivered.
  while (t.machine.now() < 1'000'000) {
    pc::inp(0x3ED);
  }
  EXPECT_EQ(g_receive.calls, 2);
  EXPECT_EQ(g_receive.byte, '2');
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  // Two calls with both in-service registers empty show that each call ended at both controllers.
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
}

// An AT: a card on bus IRQ 2 raises IRQ 9 on the slave; the BIOS's vector
// 71h handler ends it there and runs INT 0Ah, where a PC/XT program hooks it.
struct BusIrq2 : ::testing::Test
{
  // The fixture fits COM4 with default settings, wires a scripted peer to it, and turns on trace
  // recording so eois can read back the port writes.
  BusIrq2()
    : t(setup())
  {
    auto owned = std::make_unique<pc::ScriptedPeer>();
    peer = owned.get();
    t.machine.wire(4, std::move(owned));
    t.machine.trace().set_recording(true);
    g_receive = {};
    // g_receive.pic stays at its default, 20h, so the handler ends only at the master, as a PC/XT
    // driver does.
    g_receive.base = 0x2E8;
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
    testing_support::set_38400_8n1(0x2E8);
    pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) & 0xFB));
    pc::outp(0x2E9, 0x01);
    pc::outp(0x2EC, 0x08);
  }

  void receive(const char* text)
  {
    // Sends the text 100 ns ahead, then keeps making port reads for 1 ms of virtual time so that
    // each byte is delivered.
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
      // Only writes of 20h to port 20h or A0h count as ends of interrupt.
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
  hook_vector(0x0A, receive_handler);
  open_com4();
  // Clearing the trace keeps the setup's own port writes out of the count.
  t.machine.trace().clear();
  receive("42");
  EXPECT_EQ(g_receive.calls, 2);
  EXPECT_EQ(g_receive.byte, '2');
  EXPECT_EQ(eois(), "A0 20 A0 20 ") << "the BIOS ends IRQ 9 at the slave, the handler the cascade at the master";
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
}

TEST_F(BusIrq2, UnhookedLineEndsAtTheBiosHandlers)
{
  open_com4();
  t.machine.trace().clear();
  receive("x");
  // With nothing hooked, the BIOS's handlers send both EOIs, slave first. The byte stays in the
  // UART for the read below.
  EXPECT_EQ(eois(), "A0 20 ");
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
  EXPECT_EQ(pc::inp(0x2E8), 'x');
}

TEST_F(BusIrq2, ProgramThatHooksVector71GetsIrq9Itself)
{
  // This handler takes IRQ 9 itself at vector 71h, so it must end at the slave as well as the
  // master.
  g_receive.pic = 0xA0;
  hook_vector(0x71, receive_handler);
  // other_handler on 0Ah would not touch g_receive, so a single call shows the byte went only
  // through 71h.
  hook_vector(0x0A, other_handler);
  open_com4();
  receive("7");
  EXPECT_EQ(g_receive.calls, 1);
  EXPECT_EQ(g_receive.byte, '7');
  EXPECT_EQ(t.machine.master_pic().registers().isr, 0);
  EXPECT_EQ(t.machine.slave_pic().registers().isr, 0);
}

TEST(InterruptControllers, BusIrqsReachTheirLinesAndIrq2ReachesIrq9)
{
  struct Case
  {
    int irq;
    int master_line; // -1: none
    int slave_line;
  };
  const Case cases[] = { { 4, 4, -1 }, { 3, 3, -1 }, { 2, 2, 1 }, { 10, 2, 2 }, { 11, 2, 3 } };
  for (const Case& c : cases) {
    pc::InterruptControllers pics;
    pics.set_irq(c.irq, true);
    // lines holds one bit per input, so IRQ 4 gives 1 << 4 = 10h.
    EXPECT_EQ(pics.master().registers().lines, 1u << c.master_line) << c.irq;
    EXPECT_EQ(pics.slave().registers().lines, c.slave_line < 0 ? 0u : 1u << c.slave_line) << c.irq;
    pics.set_irq(c.irq, false);
    // Dropping the slave's only raised line drops the cascade too, so the master's lines go back
    // to 0.
    EXPECT_EQ(pics.master().registers().lines, 0u) << c.irq << ": the cascade falls with the slave";
  }
}

TEST(InterruptControllers, VectorsAndMaskBitsPerIrq)
{
  pc::InterruptControllers pics;
  EXPECT_EQ(pc::InterruptControllers::vector_of(4), 0x0C);
  EXPECT_EQ(pc::InterruptControllers::vector_of(2), 0x0A);
  // Slave IRQs map from 70h, so IRQ 10 lands 2 above it at 72h.
  EXPECT_EQ(pc::InterruptControllers::vector_of(10), 0x72);
  pics.master().write(1, 0x10);
  pics.slave().write(1, 0x04);
  EXPECT_TRUE(pics.masked(4));
  EXPECT_FALSE(pics.masked(3));
  EXPECT_TRUE(pics.masked(10));
  EXPECT_FALSE(pics.masked(2)) << "IRQ 2's own bit is the master's line 2";
}

} // namespace
