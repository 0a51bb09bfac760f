// The trace of port I/O and line bytes, and that a run repeats exactly.
#include "pc/machine.h"
#include "pc/trace.h"
#include "platform/runtime.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using testing_support::TestMachine;

int g_received = 0;

void
handler()
{
  pc::inp(0x3FA);
  pc::inp(0x3F8);
  ++g_received;
  pc::outp(0x20, 0x20);
}

// A small exchange: set up COM1, hook its interrupt, send and receive.
std::string
exchange(TestMachine& t)
{
  auto owned = std::make_unique<pc::ScriptedPeer>();
  owned->send_text_at(300 * pc::k_microsecond, "load...");
  t.machine.wire(1, std::move(owned));
  t.machine.trace().set_recording(true);
  testing_support::hook_vector(0x0C, handler);
  testing_support::set_38400_8n1(0x3F8);
  pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) & 0xEF));
  pc::outp(0x3F9, 0x01);
  pc::outp(0x3FC, 0x0B);
  for (char c : std::string("Download\r")) {
    while ((pc::inp(0x3FD) & 0x20) == 0) {
    }
    pc::outp(0x3F8, static_cast<std::uint8_t>(c));
  }
  while (t.machine.now() < 5 * pc::k_millisecond) {
    pc::inp(0x3FD);
  }
  return t.machine.trace().text();
}

TEST(Trace, SameInputsGiveTheSameTraceByteForByte)
{
  std::string first;
  std::string second;
  {
    TestMachine t;
    first = exchange(t);
  }
  {
    TestMachine t;
    second = exchange(t);
  }
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

TEST(Trace, RecordsPortsAndLineBytes)
{
  TestMachine t;
  g_received = 0;
  exchange(t);
  EXPECT_EQ(g_received, 7);
  const auto& entries = t.machine.trace().entries();
  int tx = 0;
  int rx = 0;
  for (const pc::TraceEntry& e : entries) {
    tx += e.kind == pc::TraceEntry::Kind::line_transmit;
    rx += e.kind == pc::TraceEntry::Kind::line_receive;
  }
  EXPECT_EQ(tx, 9);
  EXPECT_EQ(rx, 7);
  const std::string text = t.machine.trace().text();
  EXPECT_NE(text.find(" out 03FB 80\n"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find(" tx COM1 38400 8N1 44\n"), std::string::npos);
  EXPECT_NE(text.find(" rx COM1 38400 8N1 6C\n"), std::string::npos);
}

TEST(Trace, OffUnlessTurnedOn)
{
  TestMachine t;
  pc::outp(0x3FB, 0x80);
  EXPECT_TRUE(t.machine.trace().entries().empty());
}

TEST(Trace, WrittenToTheFileOfTheSetUp)
{
  const std::string path = ::testing::TempDir() + "pc_trace_test.txt";
  {
    pc::MachineSetup setup = TestMachine::default_setup();
    setup.trace_path = path;
    TestMachine t(setup);
    pc::outp(0x3FB, 0x80);
    pc::inp(0x3FB);
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // The header marks the file as a trace; the state lines bracket the run:
  // what the tool must give back of each fitted port.
  const std::string ports = " COM1 vector 0C=F000:E030 imr-bit=1 ier=00 mcr=00"
                            " COM2 vector 0B=F000:E02C imr-bit=1 ier=00 mcr=00\n";
  EXPECT_EQ(text.str(), "# tavisro trace\n000000001000 state power-on" + ports +
                          "000000001000 out 03FB 80\n000000002000 in  03FB 80\n" + "000000002000 state shutdown" +
                          ports);
  std::remove(path.c_str());
}

// A file that takes nothing more: told once on standard error, then no more
// writing; the run goes on.
TEST(Trace, AWriteErrorIsToldOnceAndEndsTheFile)
{
  pc::Trace trace;
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  trace.adopt_file(full, "/dev/full");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2000; ++i) {
    trace.add(pc::TraceEntry{ i, pc::TraceEntry::Kind::port_in, 0x3FD, 0x60, {} });
  }
  trace.close_file();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pc: cannot write the trace file /dev/full: No space left on device; the trace ends here\n");
  EXPECT_FALSE(trace.enabled());
}

} // namespace
