// The machine's parts and the state that ties them together, shared by the
// files that make up the Machine: machine.cpp (power-on, the machine call,
// interrupt delivery, the tool's calls, set-up and shutdown),
// machine_signals.cpp (host signals and Ctrl-Break), machine_waits.cpp (the
// real clock's pacing and every wait). Not for anyone else.
#pragma once

#include "pc/bios.h"
#include "pc/bios_video.h"
#include "pc/call_pacer.h"
#include "pc/clock.h"
#include "pc/console_stream.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/host_terminal.h"
#include "pc/host_wait.h"
#include "pc/interrupt_controllers.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/keyboard_bios.h"
#include "pc/machine.h"
#include "pc/machine_scheduler.h"
#include "pc/memory.h"
#include "pc/run_report.h"
#include "pc/signals.h"
#include "pc/text_file.h"
#include "pc/trace.h"
#include "pc/uart8250.h"
#include "pc/vcd_writer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc {

struct Machine::Impl
{
  Impl(Machine& m, MachineSetup s);

  // Time and events, interrupt delivery and signals: the slow half of a machine call.
  void attend();
  void deliver_interrupt();
  // INT n or IRQ: the program's handler, or the BIOS's or DOS's default.
  void dispatch_vector(std::uint8_t vector);
  void trace_port_state(const char* moment);
  void note_word_read(FarPtr at, std::uint32_t reads);
  // IF is set and a controller asks: the next machine call delivers.
  bool interrupt_waiting() const { return cpu.interrupt_flag() && controllers.int_output(); }
  // The waveform's last changes and the report, as the run ends.
  void finish_outputs();
  [[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Before a line on standard error: what the transcript wrote goes first, and
  // a line it left open where the error goes too (the progress line) is ended,
  // so the transcript's next CR redraws below the note.
  void begin_note();

  // machine_signals.cpp
  void press_ctrl_break();
  void check_ctrl_break();
  void serve_host_signals();
  void stop_host();

  // machine_waits.cpp
  void keep_pace();
  void pass_through_port_wait(std::uint16_t port, std::uint8_t value);
  void key_check_idle();
  void wait_for_input();
  void skip_wait(Nanos until);
  void rest_until(Nanos pc_time);
  void flush_peers();
  void take_host_input();
  std::uint16_t wait_key();
  void check_nothing_can_come();
  bool nothing_can_come() const;
  bool key_can_come() const;
  void check_silence();

  Machine& self;
  MachineSetup setup;
  Clock clock;
  MachineScheduler events;
  Memory memory;
  Trace trace;
  std::unique_ptr<VcdWriter> vcd;    // TAVISRO_VCD
  std::unique_ptr<RunReport> report; // TAVISRO_REPORT
  int exit_status = -1;              // as exit() was asked; -1 before
  IoBus bus{ trace, clock };
  InterruptControllers controllers;
  Cpu cpu{ memory };
  std::array<std::unique_ptr<Uart8250>, 4> uarts;
  std::array<std::unique_ptr<Peer>, 4> peers;
  SignalCatcher signals; // before the terminal goes raw, so no signal leaves it raw
  std::unique_ptr<HostTerminal> host_terminal;
  Keyboard keyboard;
  KeyboardBios keyboard_bios;
  VideoBios video;
  Bios bios;
  DosServices dos;
  std::unique_ptr<CallPacer> pacer; // real clock only
  // The host's clock and its pauses: the real clock's pacing, and a key wait
  // on the host terminal (made for either).
  std::unique_ptr<HostWait> host_wait;
  bool host_input_gone = false; // the terminal hung up: not waited on any more
  Nanos next_pace = k_never;    // real clock: when to look at the host's clock again
  // Real clock: the last port read, to see the program read it again at once.
  std::uint16_t last_in_port = 0;
  std::uint8_t last_in_value = 0;
  Nanos last_in_at = k_never;
  Nanos last_poll_host = 0; // real clock: the host's time at the last poll of the peers

  // The program's dealings with the PC (writes, port reads, services other
  // than the keystroke check, reads of the tick): counted, so a keyboard
  // poll can tell that nothing happened since the last one.
  std::uint64_t activity = 0;
  std::uint64_t activity_at_key_check = ~std::uint64_t{ 0 };
  std::uint64_t activity_at_idle = ~std::uint64_t{ 0 };
  // Bytes that reached any UART, and when the count last moved: the lines'
  // silence, for a run that nobody can end with a key.
  std::uint64_t arrivals_seen = 0;
  Nanos last_arrival = 0;

  int break_signal = 0; // the host signal that pressed Ctrl-Break
  Nanos attention = 0;  // the earliest time something is due
  Nanos next_poll = k_never;
  Nanos poll_interval = 0;
  Nanos test_signal_at = k_never;
  bool shut_down = false;
  bool power_on_traced = false; // at the first call, once the peers are wired

  FdSink out_sink;
  FdSink err_sink;
  ConsoleStream out_default{ out_sink };
  ConsoleStream err_default{ err_sink };
  std::unique_ptr<ConsoleStream> out_custom;
  std::unique_ptr<ConsoleStream> err_custom;
  ConsoleStream* out;
  ConsoleStream* err;
  std::vector<std::unique_ptr<TextFile>> files;
  std::function<void(int)> exit_handler;
};

} // namespace pc
