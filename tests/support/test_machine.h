// A PC for unit tests: virtual clock, console captured in strings, and the
// process exit turned into a pc::ProcessExit exception so a test can see the
// status. It is the current machine while it lives.
#pragma once

#include "pc/console_stream.h"
#include "pc/machine.h"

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

} // namespace testing_support
