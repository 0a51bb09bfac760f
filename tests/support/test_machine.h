// A PC for unit tests: virtual clock, console captured in strings, and the
// process exit turned into a pc::ProcessExit exception so a test can see the
// status. It is the current machine while it lives.
#pragma once

#include "pc/bios_data_area.h"
#include "pc/console_stream.h"
#include "pc/machine.h"
#include "platform/runtime.h"

#include <cstdint>
#include <string>
#include <utility>

namespace testing_support {

class TestMachine
{
public:
  explicit TestMachine(pc::MachineSetup setup = default_setup())
    : machine(std::move(setup))
    , scope(machine)
  {
    machine.set_console_sinks(out, err);
    machine.set_exit_handler([](int status) { throw pc::ProcessExit{ status }; });
  }

  // COM1 and COM2 fitted (nothing wired), colour adapter, virtual clock.
  static pc::MachineSetup default_setup()
  {
    pc::MachineSetup setup;
    setup.com[0] = pc::default_com_port(1);
    setup.com[1] = pc::default_com_port(2);
    return setup;
  }

  // The default set-up with another display adapter.
  static pc::MachineSetup setup_with_video(pc::VideoAdapter video)
  {
    pc::MachineSetup setup = default_setup();
    setup.video = video;
    return setup;
  }

  // Runs `body`, which is expected to end the process; returns its status,
  // or -1 when it returned instead.
  template <typename Body>
  int exit_status_of(Body&& body)
  {
    try {
      std::forward<Body>(body)();
    } catch (const pc::ProcessExit& exit) {
      return exit.status;
    }
    return -1;
  }

  // Standard output as the host sees it (CR LF line ends, UTF-8).
  const std::string& transcript() const { return out.text; }

  pc::StringSink out;
  pc::StringSink err;
  pc::Machine machine;
  pc::CurrentMachine scope;
};

// ---- what a program asks of BIOS and DOS, for tests that play the program ----

// INT 21h 25h: vector `n` to `target`.
inline void
set_vector(std::uint8_t n, pc::FarPtr target)
{
  pc::Regs r;
  r.set_ah(0x25);
  r.set_al(n);
  r.ds = target.segment;
  r.dx = target.offset;
  pc::int86(0x21, r);
}

// Vector `n` to the program's `handler`, through its far entry.
inline void
hook_vector(std::uint8_t n, void (*handler)())
{
  set_vector(n, pc::far_entry(handler));
}

// INT 21h 35h: where vector `n` points (a DOS call that changes nothing).
inline pc::FarPtr
vector_of(std::uint8_t n)
{
  pc::Regs r;
  r.set_ah(0x35);
  r.set_al(n);
  pc::int86(0x21, r);
  return pc::far(r.es, r.bx);
}

// INT 21h 07h: the next key, waiting for it.
inline std::uint8_t
dos_read_key()
{
  pc::Regs r;
  r.set_ah(0x07);
  pc::int86(0x21, r);
  return r.al();
}

// INT 16h 11h: ZF clear and the BIOS word in `word` when a key waits.
inline bool
key_waiting(std::uint16_t* word = nullptr)
{
  pc::Regs r;
  r.set_ah(0x11);
  pc::int86(0x16, r);
  if (word != nullptr) {
    *word = r.ax;
  }
  return !r.zf;
}

// The UART at `base` to 38400 bit/s, 8N1, as a driver sets it.
inline void
set_38400_8n1(std::uint16_t base)
{
  pc::outp(static_cast<std::uint16_t>(base + 3), 0x80);
  pc::outp(base, 3);
  pc::outp(static_cast<std::uint16_t>(base + 1), 0);
  pc::outp(static_cast<std::uint16_t>(base + 3), 0x03);
}

// Machine calls (tick reads) until the machine's time reaches `until`.
inline void
run_until(pc::Machine& machine, pc::Nanos until)
{
  while (machine.now() < until) {
    pc::peekw(pc::bda::at(pc::bda::k_timer_ticks));
  }
}

} // namespace testing_support
