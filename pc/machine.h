// The PC the tool runs on: one object, the only thing the tool talks to
// (through platform/runtime.h, which forwards to the current machine).
#pragma once

#include "pc/console_stream.h"
#include "pc/machine_setup.h"
#include "pc/peer.h"
#include "pc/scheduler.h"
#include "pc/time.h"
#include "platform/far_ptr.h"
#include "platform/regs.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

class TextFile;
class Trace;
struct ReportSetup;
class Uart8250;
class Pic8259;

// Exit status when the PC itself cannot go on (a key that can never come,
// an interrupt vector that points at no code).
inline constexpr int k_machine_fault_status = 125;

// Raised through the exit handler in tests, so a test can see a status
// without the process ending.
struct ProcessExit
{
  int status;
};

class Machine
{
public:
  explicit Machine(MachineSetup setup);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- what the tool calls (through platform/runtime.h) ----
  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);
  std::uint8_t read8(FarPtr at);
  std::uint16_t read16(FarPtr at);
  // read16 again and again while it gives `noted`, `most` times at most;
  // returns how many reads gave `noted`. The same calls as that loop, but a
  // stretch in which nothing is due passes in one step.
  std::uint32_t read16_while(FarPtr at, std::uint16_t noted, std::uint32_t most);
  void write8(FarPtr at, std::uint8_t value);
  void write16(FarPtr at, std::uint16_t value);
  std::uint16_t atomic_sub16(FarPtr at, std::uint16_t amount);
  void cli();
  void sti();
  bool interrupt_flag() const;
  void software_interrupt(std::uint8_t n, Regs& regs);
  FarPtr far_entry(void (*handler)());
  ConsoleStream& standard_output();
  ConsoleStream& standard_error();
  TextFile* open_text_file(const char* name, int& error);
  [[noreturn]] void exit(int status);

  // One call into the machine: time passes, due events run, a pending
  // unmasked interrupt is delivered while IF is set. Every call above does it.
  void machine_call();
  // A call into DOS (INT 21h, and the C runtime's console and file calls):
  // a machine call, then DOS's check for Ctrl-Break, which runs INT 23h.
  void dos_call();

  // ---- set-up, tests and traces (no machine call, no time passes) ----
  const MachineSetup& setup() const;
  Scheduler& scheduler();
  Nanos now() const;
  // Wires a COM port (1..4) that the set-up gave a card to (precondition;
  // std::invalid_argument otherwise). The peer is attached at once; a port
  // already wired is rewired.
  void wire(int com, std::unique_ptr<Peer> peer);
  Peer* peer(int com);
  // The COM port's UART (1..4), or nullptr when no card is fitted there.
  Uart8250* uart(int com);
  // The interrupt controllers: master at 20h, slave at A0h.
  Pic8259& master_pic();
  Pic8259& slave_pic();
  // Raw memory, without a machine call (tests, the PC's own BIOS).
  std::uint8_t* memory();
  // Writes into video memory (A0000h..BFFFFh) so far, for mirroring the screen.
  std::uint64_t video_write_count() const;
  // Port I/O and line bytes; off unless recording is turned on or a trace file is set.
  Trace& trace();
  // Writes the waveform of every fitted COM port's line to `file` (opened by
  // open_owned_file with k_vcd_file) until the machine shuts down; `path`
  // names it in messages.
  void set_vcd_file(std::FILE* file, const std::string& path);
  // Writes the run's report to `setup.path` when the run ends through exit().
  void set_report(const ReportSetup& setup);
  // Where the console streams write; by default the host's stdout and stderr.
  void set_console_sinks(ConsoleSink& out, ConsoleSink& err);
  // Replaces the process exit (tests throw ProcessExit). Must not return.
  void set_exit_handler(std::function<void(int)> handler);
  // A note from the host's side on standard error (see pc/host_note.h).
  void note(std::string_view line);
  // Ends the run without exiting: flushes streams, shuts peers down, restores the host.
  void shutdown();

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

namespace detail {
extern Machine* g_current_machine;
} // namespace detail

// The machine the runtime calls go to. Exactly one is current while the tool
// runs. Inline: every call of the tool goes through it.
inline Machine&
current_machine()
{
  return *detail::g_current_machine;
}
bool has_current_machine();

class CurrentMachine
{
public:
  explicit CurrentMachine(Machine& machine);
  ~CurrentMachine();
  CurrentMachine(const CurrentMachine&) = delete;
  CurrentMachine& operator=(const CurrentMachine&) = delete;

private:
  Machine* m_previous;
};

} // namespace pc
