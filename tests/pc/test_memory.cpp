// Real-mode memory: segment wrap, the adapters' video windows, the video
// write count, and the one-call read-modify-write.
#include "pc/machine.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TestMachine;

TEST(VideoMemory, MonoMachineHasNothingAtB800)
{
  TestMachine t(TestMachine::setup_with_video(pc::VideoAdapter::mono));
  const pc::FarPtr colour = pc::far(0xB800, 0);
  pc::pokeb(colour, 0x55);
  EXPECT_EQ(pc::peekb(colour), 0xFF);
  const pc::FarPtr mono = pc::far(0xB000, 0);
  pc::pokeb(mono, 0x55);
  EXPECT_EQ(pc::peekb(mono), 0x55);
}

TEST(VideoMemory, ColourMachineKeepsWhatIsWrittenAtB800)
{
  TestMachine t;
  const pc::FarPtr cell = pc::far(0xB800, 0);
  EXPECT_EQ(pc::peekw(cell), 0x0720) << "a blank screen at power-on";
  pc::pokew(cell, 0x1E41);
  EXPECT_EQ(pc::peekw(cell), 0x1E41);
}

TEST(VideoMemory, WritesAreCounted)
{
  TestMachine t;
  const std::uint64_t before = t.machine.video_write_count();
  pc::pokew(pc::far(0xB800, 0x10), 0x1E20);
  pc::pokeb(pc::far(0xA000, 0), 1);
  pc::pokeb(pc::far(0xC000, 0), 1);
  pc::pokeb(pc::far(0x1000, 0), 1);
  EXPECT_EQ(t.machine.video_write_count() - before, 3u);
}

TEST(Memory, OffsetWrapsWithinTheSegment)
{
  TestMachine t;
  pc::pokew(pc::far(0x1000, 0xFFFF), 0xBEEF);
  EXPECT_EQ(pc::peekb(pc::far(0x1000, 0xFFFF)), 0xEF);
  EXPECT_EQ(pc::peekb(pc::far(0x1000, 0x0000)), 0xBE);
}

TEST(Memory, AtomicSubtractTakesOneCall)
{
  TestMachine t;
  const pc::FarPtr at = pc::far(0x0800, 0);
  pc::pokew(at, 10);
  const pc::Nanos before = t.machine.now();
  EXPECT_EQ(pc::atomic_subw(at, 3), 10);
  EXPECT_EQ(t.machine.now() - before, pc::k_microsecond);
  EXPECT_EQ(pc::peekw(at), 7);
}

} // namespace
