// The tavisro executable: sets the PC up from the environment, wires its COM
// ports, shows its screen on the host terminal, and starts the tool on it.
#include "app/decimal_value.h"
#include "app/program_flow.h"
#include "boot/hex_file_hint.h"
#include "boot/host_options.h"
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
#include <vector>

namespace {

// The PC could not be set up: nothing of the tool has run yet.
constexpr int k_status_bad_setup = 125;
// The tool's statuses for a HEX file it refused, and for more than two
// arguments or a port it cannot open.
constexpr int k_status_file = 3;
constexpr int k_status_no_port = 99;
constexpr const char* k_default_file = "kt9_2k.hex";
constexpr int k_most_arguments = 2;

// The COM port the tool looked for, as it maps the typed number (13 and 14
// are ports 3 and 4 on the second controller); 0 when it took none.
int
port_asked_for(int argc, char** argv)
{
  if (argc - 1 > k_most_arguments) {
    return 0;
  }
  const int typed = argc >= 2 ? app::decimal_value(argv[1]) : 1;
  return typed == 13 ? 3 : typed == 14 ? 4 : typed;
}

std::string
command_line(int argc, char** argv)
{
  std::string text = "tavisro";
  for (int i = 1; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  return text;
}

// The HEX file the tool reads, as it takes it from its arguments.
const char*
file_asked_for(int argc, char** argv)
{
  return argc - 1 == k_most_arguments ? argv[2] : k_default_file;
}

// The files the tool will read; none when there are too many arguments.
std::vector<std::string>
files_read(int argc, char** argv)
{
  if (argc - 1 > k_most_arguments) {
    return {};
  }
  return { file_asked_for(argc, argv) };
}

// `inputs`: a simulated device never writes its image or log over them.
pc::PeerRegistry
peer_registry(std::vector<std::string> inputs)
{
  pc::PeerRegistry registry;
  registry.add(
    "kt9", [](const std::string& options, std::string& error) { return kt9::make_kt9_loader(options, error); },
    [inputs](const std::string& options, std::string& error) { return kt9::check_kt9_loader(options, error, inputs); });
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
  // Questions to the host program are answered before the PC exists.
  if (const std::optional<int> answered = boot::answer_host_option(argc, argv)) {
    return *answered;
  }
  const pc::PeerRegistry registry = peer_registry(files_read(argc, argv));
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
  // A terminal shows every byte as the PC's screen does (the sink knows it is
  // one); only a terminal that takes sequences also gets the screen's colours.
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  const bool coloured = terminal && pc::terminal_takes_sequences(std::getenv("TERM"));
  pc::FdSink out_sink{ STDOUT_FILENO, terminal };
  pc::FdSink err_sink{ STDERR_FILENO, true };
  std::optional<pc::TerminalScreen> screen;

  setup.tool_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  pc::Machine machine{ setup.machine };
  pc::wire_peers(machine, setup);
  if (coloured) {
    screen.emplace(machine, out_sink);
    machine.set_console_sinks(*screen, err_sink);
  } else {
    machine.set_console_sinks(out_sink, err_sink);
  }
  machine.set_exit_handler([&](int status) {
    // "COMn not found!" for a port nobody wired: say how to wire it.
    if (status == k_status_no_port) {
      const std::string hint = pc::unwired_port_hint(setup, port_asked_for(argc, argv), command_line(argc, argv));
      if (!hint.empty()) {
        machine.note("tavisro: " + hint);
      }
    }
    // A file of address records, as the common tools write by default.
    if (status == k_status_file && argc - 1 <= k_most_arguments) {
      const std::string hint = boot::hex_file_hint(file_asked_for(argc, argv));
      if (!hint.empty()) {
        machine.note("tavisro: " + hint);
      }
    }
    // exit() skips this frame's destructors: give the terminal its colours back first.
    if (screen) {
      screen->restore();
    }
    std::exit(status);
  });
  const pc::CurrentMachine current{ machine };
  app::tavisro_main(argc, argv);
}
