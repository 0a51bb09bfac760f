// The 8259A model: requests, masks, priority, end of interrupt.
#include "pc/pic8259.h"

#include <gtest/gtest.h>

namespace {

using pc::Pic8259;

TEST(Pic8259, EdgeSetsRequestAndFallingLineTakesItBack)
{
  // The constructor's argument is the vector base: with 0x08, acknowledging IR3 yields 0x08 + 3 =
  // 0x0B, as the mask test below checks.
  Pic8259 pic(0x08);
  pic.set_irq_line(4, true);
  EXPECT_EQ(pic.peek(0), 0x10);
  EXPECT_TRUE(pic.int_output());
  // Lowering the line before it is acknowledged withdraws the request, so IRR clears and the
  // output falls.
  pic.set_irq_line(4, false);
  EXPECT_EQ(pic.peek(0), 0x00);
  EXPECT_FALSE(pic.int_output());
}

TEST(Pic8259, MaskHoldsRequestBack)
{
  Pic8259 pic(0x08);
  // Writes to port 1 set the mask. 0xEF leaves only bit 4 clear, so IR3 is masked.
  pic.write(1, 0xEF);
  pic.set_irq_line(3, true);
  EXPECT_FALSE(pic.int_output());
  EXPECT_EQ(pic.peek(0), 0x08) << "the request waits in IRR";
  // 0xE7 also clears bit 3. The IR3 request already waiting in IRR then raises the output with no
  // new edge.
  pic.write(1, 0xE7);
  EXPECT_TRUE(pic.int_output());
  EXPECT_EQ(pic.acknowledge(), 0x0B);
}

TEST(Pic8259, AcknowledgeAndNonSpecificEoi)
{
  Pic8259 pic(0x08);
  pic.set_irq_line(4, true);
  pic.set_irq_line(3, true);
  // The lower line number has the higher priority, so IR3 is served first.
  EXPECT_EQ(pic.acknowledge(), 0x0B) << "IR3 before IR4";
  EXPECT_FALSE(pic.int_output()) << "IR4 is of lower priority than IR3 in service";
  // OCW3 selects ISR for the next read of port 0. Bit 3 then shows IR3 in service.
  pic.write(0, Pic8259::OCW3_SELECT | Pic8259::OCW3_READ_REGISTER | Pic8259::OCW3_READ_ISR);
  EXPECT_EQ(pic.read(0), 0x08);
  // A non-specific EOI clears the highest-priority bit in service, here IR3, so IR4 may now be
  // taken.
  pic.write(0, Pic8259::OCW2_EOI);
  EXPECT_EQ(pic.read(0), 0x00);
  EXPECT_TRUE(pic.int_output());
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  pic.write(0, 0x64); // specific EOI for IR4
  pic.write(0, Pic8259::OCW3_SELECT | Pic8259::OCW3_READ_REGISTER);
  EXPECT_EQ(pic.read(0), 0x00);
  pic.write(0, Pic8259::OCW3_SELECT | Pic8259::OCW3_READ_REGISTER | Pic8259::OCW3_READ_ISR);
  EXPECT_EQ(pic.read(0), 0x00);
}

TEST(Pic8259, HigherPriorityRequestNestsInsideLower)
{
  Pic8259 pic(0x08);
  pic.set_irq_line(5, true);
  EXPECT_EQ(pic.acknowledge(), 0x0D);
  // IR3 outranks IR5, which is in service, so it still raises the output.
  pic.set_irq_line(3, true);
  EXPECT_TRUE(pic.int_output());
}

TEST(Pic8259, InitialisationSetsVectorBaseAndClearsMask)
{
  Pic8259 pic(0x08);
  // The mask is filled first so the test can show that initialisation clears it.
  pic.write(1, 0xFF);
  pic.write(0, 0x11); // ICW1: edge, cascade, ICW4 follows
  pic.write(1, 0x50); // ICW2
  pic.write(1, 0x04); // ICW3
  pic.write(1, 0x01); // ICW4
  EXPECT_EQ(pic.peek(1), 0x00);
  pic.set_irq_line(1, true);
  // After ICW2 = 0x50, IR1 gives 0x50 + 1 = 0x51.
  EXPECT_EQ(pic.acknowledge(), 0x51);
}

TEST(Pic8259, CascadeAsksTheSlaveForItsVector)
{
  Pic8259 master(0x08);
  Pic8259 slave(0x70);
  master.set_slave(2, &slave);
  slave.set_int_callback([&](bool level) { master.set_irq_line(2, level); });
  slave.set_irq_line(3, true); // IRQ 11
  ASSERT_TRUE(master.int_output());
  EXPECT_EQ(master.acknowledge(), 0x73);
  slave.set_irq_line(2, true); // IRQ 10 comes while 11 is in service
  EXPECT_FALSE(master.int_output()) << "the master still has line 2 in service";
  slave.write(0, Pic8259::OCW2_EOI);
  master.write(0, Pic8259::OCW2_EOI);
  ASSERT_TRUE(master.int_output());
  EXPECT_EQ(master.acknowledge(), 0x72);
}

} // namespace
