// The I/O bus: which device answers at a port, and the trace of every access.
#include "pc/clock.h"
#include "pc/interrupt_controllers.h"
#include "pc/io_bus.h"
#include "pc/trace.h"

#include <gtest/gtest.h>

namespace {

// The controllers on the bus at 20h/21h and A0h/A1h; nothing answers
// elsewhere (an open bus reads FFh), and the trace sees every access.
TEST(IoBus, DecodesTheControllersPortsAndTracesEveryAccess)
{
  pc::Clock clock(false, 1);
  pc::Trace trace;
  trace.set_recording(true);
  pc::IoBus bus(trace, clock);
  pc::InterruptControllers pics;
  pics.map_onto(bus);
  bus.write(pc::k_master_pic_port + 1, 0x5A);
  bus.write(pc::k_slave_pic_port + 1, 0xA5);
  EXPECT_EQ(bus.read(0x21), 0x5A);
  EXPECT_EQ(bus.read(0xA1), 0xA5);
  EXPECT_EQ(bus.read(0x22), 0xFF);
  bus.write(0x1021, 0x00);
  EXPECT_EQ(pics.master().registers().imr, 0x5A) << "past the ten decoded bits nothing is reached";
  EXPECT_EQ(bus.read(0x1021), 0xFF);
  ASSERT_EQ(trace.entries().size(), 7u);
  EXPECT_EQ(trace.entries()[2].kind, pc::TraceEntry::Kind::port_in);
  EXPECT_EQ(trace.entries()[2].port, 0x21);
  EXPECT_EQ(trace.entries()[2].value, 0x5A);
}

} // namespace
