// The PC the driver's tests run on, a fresh one per test case, with the
// driver's state at hand: records, tables and rings read and written in the
// PC's memory without machine calls, and the virtual clock run forward with
// interrupts delivered.
#pragma once

#include "pc/machine.h"
#include "pc/trace.h"
#include "platform/far_ptr.h"
#include "platform/program_layout.h"
#include "platform/runtime.h"
#include "serial/driver_segment.h"
#include "serial/line_setup.h"
#include "serial/serial_channel.h"
#include "tests/serial/line_peer.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace serial_test {

// Where tests put their rings: the tool's data segment, like the real ring.
inline constexpr pc::FarPtr k_ring = pc::far(pc::layout::k_app_data_segment, 0x0100);
inline constexpr std::uint16_t k_com1 = 0x3F8;
inline constexpr pc::LineFormat k_38400 = pc::line_format(38'400);

// One port access as the trace records it. Reads compare by port alone.
struct PortAccess
{
  bool out = false;
  std::uint16_t port = 0;
  std::uint8_t value = 0;

  friend bool operator==(const PortAccess& a, const PortAccess& b)
  {
    return a.out == b.out && a.port == b.port && (!a.out || a.value == b.value);
  }
  friend std::ostream& operator<<(std::ostream& os, const PortAccess& a)
  {
    return os << (a.out ? "out " : "in ") << std::hex << a.port << ' ' << unsigned{ a.value } << std::dec;
  }
};

inline PortAccess
in(int port)
{
  return PortAccess{ false, static_cast<std::uint16_t>(port), 0 };
}

inline PortAccess
out(int port, int value)
{
  return PortAccess{ true, static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value) };
}

// Port I/O from the test itself, as the tool would do it.
inline void
port_out(int port, int value)
{
  pc::outp(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value));
}

inline std::uint8_t
port_in(int port)
{
  return pc::inp(static_cast<std::uint16_t>(port));
}

// Test names of table cases: the case's own `name`.
struct CaseName
{
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const
  {
    return param.param.name;
  }
};

class DriverPc
{
public:
  explicit DriverPc(pc::MachineSetup setup = testing_support::TestMachine::default_setup())
    : pc(std::move(setup))
  {
  }

  pc::Machine& machine() { return pc.machine; }

  LinePeer& wire(int com)
  {
    auto peer = std::make_unique<LinePeer>();
    LinePeer& kept = *peer;
    pc.machine.wire(com, std::move(peer));
    return kept;
  }

  // A peer on COM`com` and the line set up by the driver at 38400 8N1 like
  // the peer's, so received bytes arrive unharmed.
  LinePeer& wire_at_38400(std::uint16_t com)
  {
    LinePeer& peer = wire(com);
    EXPECT_EQ(serial::ser_setup(com, 38'400, 8, 'N', 1, 0, 0), 0);
    return peer;
  }

  std::uint8_t byte_at(pc::FarPtr at) { return pc.machine.memory()[pc::linear(at)]; }
  std::uint16_t word_at(pc::FarPtr at) { return static_cast<std::uint16_t>(byte_at(at) | byte_at(at + 1) << 8); }
  void set_byte(pc::FarPtr at, std::uint8_t v) { pc.machine.memory()[pc::linear(at)] = v; }
  void set_word(pc::FarPtr at, std::uint16_t v)
  {
    set_byte(at, static_cast<std::uint8_t>(v));
    set_byte(at + 1, static_cast<std::uint8_t>(v >> 8));
  }
  std::vector<std::uint8_t> bytes_at(pc::FarPtr at, std::uint16_t n)
  {
    std::vector<std::uint8_t> out;
    for (std::uint16_t i = 0; i < n; ++i) {
      out.push_back(byte_at(at + i));
    }
    return out;
  }

  // Channel A's record unless told otherwise.
  std::uint16_t field16(std::uint16_t field, pc::FarPtr record = serial::k_channel_a)
  {
    return word_at(record + field);
  }
  std::uint8_t field8(std::uint16_t field, pc::FarPtr record = serial::k_channel_a) { return byte_at(record + field); }
  void set_field16(std::uint16_t field, std::uint16_t v, pc::FarPtr record = serial::k_channel_a)
  {
    set_word(record + field, v);
  }
  void set_field8(std::uint16_t field, std::uint8_t v, pc::FarPtr record = serial::k_channel_a)
  {
    set_byte(record + field, v);
  }

  // Machine calls until the virtual clock reaches `when`: devices run and
  // interrupts are delivered, as in the tool's waiting loops.
  void run_until(pc::Nanos when)
  {
    while (pc.machine.now() < when) {
      pc.machine.machine_call();
    }
  }
  void run_for(pc::Nanos span) { run_until(pc.machine.now() + span); }

  // Port I/O from now on is recorded.
  void start_trace()
  {
    pc.machine.trace().set_recording(true);
    pc.machine.trace().clear();
  }
  std::vector<PortAccess> port_io()
  {
    std::vector<PortAccess> accesses;
    for (const pc::TraceEntry& e : pc.machine.trace().entries()) {
      if (e.kind == pc::TraceEntry::Kind::port_in || e.kind == pc::TraceEntry::Kind::port_out) {
        accesses.push_back(PortAccess{ e.kind == pc::TraceEntry::Kind::port_out, e.port, e.value });
      }
    }
    return accesses;
  }

  // The interrupt vector table entry `n`.
  pc::FarPtr vector(std::uint8_t n)
  {
    const pc::FarPtr at = pc::far(0, static_cast<std::uint16_t>(4 * n));
    return pc::FarPtr{ word_at(at), word_at(at + 2) };
  }
  void set_vector(std::uint8_t n, pc::FarPtr to)
  {
    const pc::FarPtr at = pc::far(0, static_cast<std::uint16_t>(4 * n));
    set_word(at, to.offset);
    set_word(at + 2, to.segment);
  }

  testing_support::TestMachine pc;
};

template <typename Case>
pc::MachineSetup
default_machine(const Case&)
{
  return testing_support::TestMachine::default_setup();
}

// A table of cases, each run on a fresh PC that `machine` sets up for the
// case (the default PC unless told otherwise): `c` is the case.
template <typename Case, pc::MachineSetup (*machine)(const Case&) = default_machine<Case>>
class DriverCases : public testing::TestWithParam<Case>
{
protected:
  const Case& c = testing::TestWithParam<Case>::GetParam();
  DriverPc driver_pc{ machine(c) };
};

} // namespace serial_test
