// The tavisro executable: sets the PC up from the environment, wires its COM
// ports, shows its screen on the host terminal, and starts the tool on it.
#include "app/program_flow.h"
#include "kt9/kt9_factory.h"
#include "links/host_serial_peer.h"
#include "links/network_serial_peer.h"
#include "pc/console_stream.h"
#include "pc/machine.h"
#include "pc/setup.h"
#include "pc/standard_descriptors.h"
#include "pc/terminal_screen.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// The PC could not be set up: nothing of the tool has run yet.
constexpr int k_status_bad_setup = 125;

pc::PeerRegistry
peer_registry()
{
  pc::PeerRegistry registry;
  registry.add(
    "kt9", [](const std::string& options, std::string& error) { return kt9::make_kt9_loader(options, error); },
    [](const std::string& options, std::string& error) { return kt9::check_kt9_loader(options, error); });
  registry.set_device_factory(
    [](const std::string& path, std::string& error) { return links::make_host_serial_peer(path, error); });
  registry.add_host_link(
    "rfc2217",
    { "rfc2217://HOST:PORT",
      [](const std::string& url, std::string& error) { return links::check_network_serial_url(url, error); },
      [](const std::string& url, std::string& error) { return links::make_network_serial_peer(url, error); } });
  return registry;
}

} // namespace

int
main(int argc, char** argv)
{
  // Before anything is opened: a port must never become standard output.
  if (!pc::ensure_standard_descriptors()) {
    return k_status_bad_setup;
  }
  const pc::PeerRegistry registry = peer_registry();
  pc::PcSetup setup;
  std::string error;
  // Every setting is read and checked before anything is acquired.
  if (!pc::read_setup(registry, setup, error, pc::process_environment, isatty(STDIN_FILENO) != 0) ||
      !pc::open_setup(setup, error)) {
    std::fprintf(stderr, "tavisro: %s\n", error.c_str());
    return k_status_bad_setup;
  }
  for (const std::string& warning : setup.warnings) {
    std::fprintf(stderr, "tavisro: %s\n", warning.c_str());
  }

  // The sinks outlive the machine, which flushes into them when it goes.
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  pc::FdSink out_sink{ STDOUT_FILENO, terminal };
  pc::FdSink err_sink{ STDERR_FILENO, true };
  std::optional<pc::TerminalScreen> screen;

  setup.tool_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  pc::Machine machine{ setup.machine };
  pc::wire_peers(machine, setup);
  if (terminal) {
    screen.emplace(machine, out_sink);
    machine.set_console_sinks(*screen, err_sink);
    // exit() skips this frame's destructors: give the terminal its colours back first.
    machine.set_exit_handler([&screen](int status) {
      screen->restore();
      std::exit(status);
    });
  } else {
    machine.set_console_sinks(out_sink, err_sink);
  }
  const pc::CurrentMachine current{ machine };
  app::tavisro_main(argc, argv);
}
