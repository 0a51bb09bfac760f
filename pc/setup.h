// The PC's set-up from the environment, as a BIOS set-up screen or an
// emulator's configuration would give it. It is the PC's, not the tool's:
// the tool's own configuration stays its command line.
//
//   TAVISRO_COM1..TAVISRO_COM4  what the port's cable is plugged into: a peer
//                               name with options after a colon (kt9,
//                               kt9:rate=19200), a host device path (/...) or
//                               a host link's URL (rfc2217://HOST:PORT);
//                               unset or empty: no card at that port
//   TAVISRO_COM3_IRQ            5 (default) or 10
//   TAVISRO_COM4_IRQ            2 (default) or 11
//   TAVISRO_CLOCK               virtual or real; real when a host device is
//                               wired (virtual with one is refused), else
//                               virtual
//   TAVISRO_CPU_NS              virtual nanoseconds per machine call (default 1000)
//   TAVISRO_VIDEO               colour (default), colour-nostate, mono, mono-nostate
//   TAVISRO_KEYS                timed keys: 1.5s:ESC,2s:F1,2100ms:a
//   TAVISRO_TRACE               file to write the port and line trace to
//   TAVISRO_VCD                 file to write the COM lines' waveform to
//   TAVISRO_REPORT              file to write the run's report to, at its end
//   TAVISRO_TEST_SIGNAL         a test facility: TIME:SIGNAL (1.25s:TERM); the
//                               PC raises SIGINT, SIGTERM or SIGHUP itself
//                               when its clock reaches TIME
#pragma once

#include "pc/machine.h"
#include "pc/peer.h"
#include "pc/signals.h"

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// Makes a peer from the options after the name (or the whole device path).
// Returns nullptr and sets `error` when the options are wrong.
using PeerFactory = std::function<std::unique_ptr<Peer>(const std::string& options, std::string& error)>;
// Checks the options as the factory would take them, and whatever they name
// (files to write), without making or acquiring anything. False with `error`.
using PeerCheck = std::function<bool(const std::string& options, std::string& error)>;

class PeerRegistry
{
public:
  // `name`: lower-case letters and digits, as written in TAVISRO_COMn. With
  // `check`, a bad setting is found before anything is acquired; without it,
  // only when the factory runs.
  void add(const std::string& name, PeerFactory factory, PeerCheck check = {});
  // For values that start with "/": gets the whole path.
  void set_device_factory(PeerFactory factory) { m_device = std::move(factory); }
  // For values "SCHEME://...": a link to something outside this host, such
  // as a network serial server. Like a device path it runs in real time, and
  // one that cannot be reached leaves its port absent; a value that `check`
  // refuses is a bad setting. `form` shows the value's shape in messages.
  struct HostLink
  {
    std::string form;
    PeerCheck check;  // gets the whole value
    PeerFactory open; // gets the whole value
  };
  void add_host_link(const std::string& scheme, HostLink link);
  // The host link a value names by its scheme; nullptr for none.
  const HostLink* find_host_link(const std::string& value) const;

  const PeerFactory* find(const std::string& name) const;
  const PeerCheck* find_check(const std::string& name) const;
  const PeerFactory* device_factory() const { return m_device ? &m_device : nullptr; }
  // The registered names, comma separated, for messages.
  std::string names() const;
  // The host links' forms, comma separated, for messages.
  std::string host_link_forms() const;

private:
  std::map<std::string, PeerFactory> m_factories;
  std::map<std::string, PeerCheck> m_checks;
  PeerFactory m_device;
  std::map<std::string, HostLink> m_host_links;
};

// One COM port's wiring as the environment gives it: read, not yet made.
struct PortWiring
{
  std::string variable;                 // TAVISRO_COMn
  std::string value;                    // as written
  const PeerFactory* factory = nullptr; // nullptr: nothing is plugged in
  std::string options;                  // what the factory gets
  bool host_device = false;             // a path: a port that cannot be opened is absent
};

struct PcSetup
{
  // Caught from before a host port is opened until the machine takes over,
  // so a signal in between still ends the run through the machine, which
  // restores the port. Declared first: it goes last.
  std::unique_ptr<SignalCatcher> signals;
  MachineSetup machine;
  std::array<PortWiring, 4> wiring;
  std::string trace_path;  // TAVISRO_TRACE; empty: no trace
  std::string vcd_path;    // TAVISRO_VCD; empty: no waveform
  std::string report_path; // TAVISRO_REPORT; empty: no report
  // The tool's arguments after its name, for the report (the caller's).
  std::vector<std::string> tool_arguments;

  // Acquired by open_setup.
  struct CloseFile
  {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, CloseFile> trace_file;
  std::unique_ptr<std::FILE, CloseFile> vcd_file;
  std::array<std::unique_ptr<Peer>, 4> peers; // nullptr where nothing is plugged in
  // Host ports that could not be opened and are therefore absent, one line each.
  std::vector<std::string> warnings;
};

// Looks a variable up: nullptr when unset.
using Environment = std::function<const char*(const char*)>;

// The process environment.
const char* process_environment(const char* name);

// Reads and checks every setting, acquiring nothing: no file is created or
// changed, no port opened, no signal caught. On a bad value returns false
// with `error` naming the variable, the value and what is accepted; `out` is
// then unspecified. `stdin_is_terminal` turns the host keyboard on.
bool read_setup(const PeerRegistry& registry, PcSetup& out, std::string& error,
                const Environment& environment = process_environment, bool stdin_is_terminal = false);

// Acquires what a set-up read by read_setup needs: catches the signals, opens
// the trace file, makes the peers (opens host ports; one that cannot be
// opened leaves its COM port absent, with a warning). False with `error`
// (naming the variable) when the trace cannot be opened or a peer cannot be
// made; what was acquired is given back when `setup` goes.
bool open_setup(PcSetup& setup, std::string& error);

// read_setup, then open_setup.
bool setup_from_environment(const PeerRegistry& registry, PcSetup& out, std::string& error,
                            const Environment& environment = process_environment, bool stdin_is_terminal = false);

// Timed keys as TAVISRO_KEYS writes them; false with `error` (without the
// variable's name) on a bad entry.
bool parse_scripted_keys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);

// The line that says how to wire COM port `com` (1..4) when the set-up left
// it unwired (no TAVISRO_COMn), with `command` (the user's command line) as
// the example; empty when the port is wired or tried (a host device that
// could not be opened has a warning of its own).
std::string unwired_port_hint(const PcSetup& setup, int com, const std::string& command);

// Plugs the set-up's peers into the machine, which must have been made from
// out.machine, and hands it the trace file, the waveform file and the report.
void wire_peers(Machine& machine, PcSetup& setup);

} // namespace pc
