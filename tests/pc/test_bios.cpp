// The BIOS as the tool sees it: the data area words, the timer tick, the
// video services of each adapter, and video memory.
#include "pc/bios_data_area.h"
#include "pc/machine.h"
#include "platform/program_layout.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TestMachine;

// The first four data area words hold the COM base addresses. A slot with no card reads 0, so COM1
// and COM3 give 0 here, and COM2 and COM4 give the bases set up.
TEST(BiosDataArea, ComTableFromTheFittedCards)
{
  pc::MachineSetup setup;
  setup.com[1] = pc::default_com_port(2);
  // COM4 gets its own base and IRQ. The word read back is only the base, 2E8h.
  setup.com[3] = pc::ComPortSetup{ 0x2E8, 11 };
  TestMachine t(setup);
  const std::uint16_t expected[] = { 0, 0x2F8, 0, 0x2E8 };
  for (std::uint16_t i = 0; i < 4; ++i) {
    // bda::at(2 * i) addresses the i-th word. The streamed "COM" and i + 1 name the port that
    // failed.
    EXPECT_EQ(pc::peekw(pc::bda::at(static_cast<std::uint16_t>(2 * i))), expected[i]) << "COM" << i + 1;
  }
}

TEST(BiosDataArea, ScreenWordsPerAdapter)
{
  struct Case
  {
    pc::VideoAdapter video;
    std::uint16_t cursor_shape;
  };
  // Both adapters keep 80 columns, a 4096-byte page and page offset 0. Only the cursor shape word
  // differs between them.
  for (const Case& c : { Case{ pc::VideoAdapter::colour, 0x0607 }, Case{ pc::VideoAdapter::mono, 0x0B0C } }) {
    TestMachine t(TestMachine::setup_with_video(c.video));
    EXPECT_EQ(pc::peekw(pc::bda::at(pc::bda::k_columns)), 80);
    EXPECT_EQ(pc::peekw(pc::bda::at(pc::bda::k_page_size)), 4096);
    EXPECT_EQ(pc::peekw(pc::bda::at(pc::bda::k_page_offset)), 0);
    EXPECT_EQ(pc::peekw(pc::bda::at(pc::bda::k_cursor_shape)), c.cursor_shape);
  }
}

TEST(BiosDataArea, TickAdvancesEvery54925Microseconds)
{
  TestMachine t;
  const pc::FarPtr tick = pc::bda::at(pc::bda::k_timer_ticks);
  EXPECT_EQ(pc::peekw(tick), 0);
  // Each peekw is a machine call that lets virtual time run, so these loops are busy waits on the
  // virtual clock. Stopping 2 microseconds short of one tick checks that the count is still 0 just
  // before the boundary.
  while (t.machine.now() < pc::k_bios_tick - 2 * pc::k_microsecond) {
    ASSERT_EQ(pc::peekw(tick), 0);
  }
  while (t.machine.now() < 10 * pc::k_bios_tick) {
    pc::peekw(tick);
  }
  EXPECT_EQ(pc::peekw(tick), 10);
  // The tick count is a dword, and its high word stays 0 after only ten ticks.
  EXPECT_EQ(pc::peekw(tick + 2), 0) << "the high word of the dword";
}

TEST(BiosDataArea, TickRateIs18Point2PerSecondOfVirtualTime)
{
  TestMachine t;
  while (t.machine.now() < 10 * pc::k_second) {
    pc::peekw(pc::bda::at(pc::bda::k_timer_ticks));
  }
  // 10 s / 54.925 ms is about 182.07, and only whole ticks count, so the word reads 182.
  EXPECT_EQ(pc::peekw(pc::bda::at(pc::bda::k_timer_ticks)), 182); // 10 s / 54.925 ms
}

// AX = 1B00h with BX 0 is the state request, and AL coming back as 1Bh marks it as served. ES:DI
// points 10h bytes into the console data segment, where the BIOS writes its buffer.
pc::Regs
state_request()
{
  pc::Regs r;
  r.ax = 0x1B00;
  r.bx = 0;
  r.es = pc::layout::k_console_data_segment;
  r.di = 0x0010;
  return r;
}

TEST(VideoBios, StateInformationPerAdapter)
{
  struct Case
  {
    pc::VideoAdapter video;
    bool supported;
  };
  // An adapter without the state service must leave both AL and the buffer as they were.
  const Case cases[] = {
    { pc::VideoAdapter::colour, true },
    { pc::VideoAdapter::colour_no_state, false },
    { pc::VideoAdapter::mono, true },
    { pc::VideoAdapter::mono_no_state, false },
  };
  for (const Case& c : cases) {
    TestMachine t(TestMachine::setup_with_video(c.video));
    pc::Regs r = state_request();
    pc::int86(0x10, r);
    const pc::FarPtr buffer = pc::far(r.es, r.di);
    if (c.supported) {
      EXPECT_EQ(r.al(), 0x1B);
      EXPECT_EQ(pc::peekw(buffer + 0x05), 80);
      EXPECT_EQ(pc::peekb(buffer + 0x22), 25);
    } else {
      // AL is 0 because state_request put 00h there. A BIOS that lacks the service returns without
      // touching it.
      EXPECT_EQ(r.al(), 0x00) << "AL unchanged";
      EXPECT_EQ(pc::peekw(buffer + 0x05), 0) << "buffer untouched";
    }
  }
}

TEST(VideoBios, CursorSetAndReadBackPerPage)
{
  TestMachine t;
  pc::Regs set;
  set.ax = 0x0200;
  set.bx = 0x0100; // page 1
  set.dx = 0x0C28; // row 12, column 40
  pc::int86(0x10, set);
  pc::Regs get;
  get.ax = 0x0300;
  get.bx = 0x0100;
  pc::int86(0x10, get);
  EXPECT_EQ(get.dh(), 12);
  EXPECT_EQ(get.dl(), 40);
  // CX from the read is the cursor shape, the same 0607h that the colour case reads from the data
  // area.
  EXPECT_EQ(get.cx, 0x0607);
  // Reusing get with BH 0 asks about page 0, which was never set, so DX comes back 0.
  get.bx = 0;
  pc::int86(0x10, get);
  EXPECT_EQ(get.dx, 0) << "page 0 kept its own cursor";
}

TEST(VideoBios, SelectPageUpdatesPageOffsetAndActivePage)
{
  TestMachine t;
  pc::Regs r;
  r.ax = 0x0502;
  pc::int86(0x10, r);
  // AX 0502h selects page 2, so the page offset becomes 2 × 4096 = 8192.
  EXPECT_EQ(pc::peekw(pc::bda::at(pc::bda::k_page_offset)), 2 * 4096);
  EXPECT_EQ(pc::peekb(pc::bda::at(pc::bda::k_active_page)), 2);
  r.ax = 0x0509; // no such page
  pc::int86(0x10, r);
  // The call for a page that does not exist is ignored, so the active page stays 2.
  EXPECT_EQ(pc::peekb(pc::bda::at(pc::bda::k_active_page)), 2);
}

} // namespace
