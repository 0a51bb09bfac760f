// A host serial device on the PC's real clock: what the device sends reaches
// the UART one character time of the PC's own run apart, whatever the host
// does with the PC's process meanwhile.
#include "links/host_serial_peer.h"
#include "pc/machine.h"
#include "pc/uart8250.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using links_test::PtyPair;
using namespace std::chrono_literals;

constexpr std::uint16_t k_com2 = 0x2F8;

// The host keeps the PC off its core between the tool seeing a byte and
// taking it. The next byte must not be in the receiver before then: the PC
// did not run, so it had no time to take it.
TEST(HostSerialOnPc, AHostThatStopsThePcLosesNoByte)
{
  PtyPair pty;
  pc::MachineSetup setup;
  setup.clock = pc::ClockKind::real_clock;
  setup.com[1] = pc::default_com_port(2);
  pc::Machine machine(setup);
  std::string error;
  auto port = links::HostSerialPort::open(pty.slave_path(), error);
  ASSERT_TRUE(port) << error;
  machine.wire(2, std::make_unique<links::HostSerialPeer>(std::move(port), [](std::string_view) {}));
  machine.out(k_com2 + pc::Uart8250::LCR, pc::Uart8250::LCR_DLAB);
  machine.out(k_com2 + pc::Uart8250::DLL, 3); // 38400 bit/s
  machine.out(k_com2 + pc::Uart8250::DLM, 0);
  machine.out(k_com2 + pc::Uart8250::LCR, 0x03);

  const std::string sent = "load...\r\n";
  pty.write_master(sent);
  std::string got;
  bool overrun = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    const std::uint8_t lsr = machine.in(k_com2 + pc::Uart8250::LSR);
    overrun = overrun || (lsr & pc::Uart8250::LSR_OE) != 0;
    if ((lsr & pc::Uart8250::LSR_DR) != 0) {
      std::this_thread::sleep_for(15ms);
      got.push_back(static_cast<char>(machine.in(k_com2 + pc::Uart8250::RBR)));
    }
  }
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(overrun);
  EXPECT_EQ(machine.in(k_com2 + pc::Uart8250::LSR) & pc::Uart8250::LSR_OE, 0);
}

} // namespace
