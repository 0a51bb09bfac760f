// The PC: its parts put together at power-on, the machine call (time,
// events, signals, interrupt delivery), and the calls the tool makes.
#include "pc/machine.h"

#include "pc/bios_data_area.h"
#include "pc/host_note.h"
#include "pc/machine_impl.h"
#include "pc/output_files.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace pc {

namespace {

// How far behind the host the PC may fall (descheduled, stopped) and still
// catch up by making its calls without rest. Longer absences are lost: the
// PC did not run then.
constexpr Nanos k_most_behind = 200 * k_millisecond;

} // namespace

// In the real clock each call costs k_real_call_cost; otherwise it costs the setup's call_cost.
// Colour memory is chosen for both colour adapters, with or without state.
Machine::Impl::Impl(Machine& m, MachineSetup s)
  : self(m)
  , setup(std::move(s))
  , clock(setup.clock == ClockKind::real_clock,
          setup.clock == ClockKind::real_clock ? k_real_call_cost : setup.call_cost)
  , events(clock)
  , memory(setup.video == VideoAdapter::colour || setup.video == VideoAdapter::colour_no_state)
  , host_terminal(setup.host_keyboard ? std::make_unique<HostTerminal>(STDIN_FILENO) : nullptr)
  , keyboard(setup.keys, host_terminal.get())
  , keyboard_bios(keyboard, memory, bus, controllers, clock,
                  KeyboardBios::Hooks{ [this] { key_check_idle(); }, [this] { check_nothing_can_come(); },
                                       [this](std::uint8_t vector) { dispatch_vector(vector); } })
  , video(memory, setup)
  , bios(memory, bus, controllers, keyboard_bios, [this](std::uint8_t vector) { dispatch_vector(vector); })
  , dos(
      memory, [this] { return wait_key(); }, [this] { check_ctrl_break(); })
  , out_sink(STDOUT_FILENO, isatty(STDOUT_FILENO) != 0)
  , err_sink(STDERR_FILENO, true)
  , out(&out_default)
  , err(&err_default)
{
  // Only a nonzero test signal arms its time; attend() raises it once when the clock reaches it.
  if (setup.test_signal != 0) {
    test_signal_at = setup.test_signal_at;
  }
  // The real clock paces the PC against the host: the scheduler converts between PC time and host
  // time through the pacer, and it rests on the host until a PC instant.
  if (clock.is_real()) {
    pacer = std::make_unique<CallPacer>(k_most_behind);
    next_pace = 0;
    events.set_on_time_events(true);
    events.set_host_time([this] { return pacer->pc_time_of(host_wait->now()); },
                         [this](Nanos when) { host_wait->rest_until(pacer->host_time_of(when)); });
  }
  // The lambdas above only use host_wait when they are called, after it is made here.
  if (clock.is_real() || keyboard.has_host()) {
    host_wait = std::make_unique<HostWait>();
  }
  events.set_attention(&attention);
  for (std::size_t i = 0; i < uarts.size(); ++i) {
    const ComPortSetup card = setup.com[i];
    // A base of 0 leaves that COM slot empty and its uarts entry null; later code tests the
    // pointer before use.
    if (card.base == 0) {
      continue;
    }
    // Only 0..15 are controller lines, so a larger IRQ is refused before any card is made.
    if (card.irq > 15) {
      throw std::invalid_argument("COM port IRQ out of range");
    }
    uarts[i] = std::make_unique<Uart8250>(events);
    const int irq = card.irq;
    uarts[i]->set_irq_callback([this, irq](bool level) { controllers.set_irq(irq, level); });
    // COM numbers are 1-based: slot i is COM i + 1, and uarts[com - 1] finds the card again.
    const auto com = static_cast<std::uint16_t>(i + 1);
    uarts[i]->set_line_observer([this, com](Uart8250::Direction d, LineByte byte) {
      if (trace.enabled()) {
        trace.add(TraceEntry{ clock.now(),
                              d == Uart8250::Direction::transmit ? TraceEntry::Kind::line_transmit
                                                                 : TraceEntry::Kind::line_receive,
                              com, byte.data, byte.format });
      }
      const bool transmit = d == Uart8250::Direction::transmit;
      // Loop-back transmissions still reach the trace above, but not the VCD or the report.
      if (transmit && (uarts[com - 1u]->registers().mcr & Uart8250::MCR_LOOP) != 0) {
        return; // in loop-back the chip keeps its output pin idle: nothing on the cable
      }
      if (vcd) {
        vcd->byte(com, transmit, byte, clock.now());
      }
      if (report) {
        // For a received byte the report also gets what this card's current format makes of it,
        // which differs from the sent byte when the formats do not match.
        const std::uint8_t heard = transmit ? byte.data : receive_as(byte, uarts[com - 1u]->format()).data;
        report->line_byte(com, transmit, byte, heard, clock.now());
      }
    });
    uarts[i]->set_modem_observer([this, com](bool dtr, bool rts) {
      if (vcd) {
        vcd->modem_control(com, dtr, rts, clock.now());
      }
    });
    bus.map_uart(card.base, *uarts[i]);
  }
  // Four UARTs and the two controllers fill the bus's six device slots.
  controllers.map_onto(bus);
  bios.power_on(setup, video.colour());
  video.reset();
  // A trace file that cannot be opened is noted, and the PC runs without it.
  if (std::string why; !setup.trace_path.empty() && !trace.open_file(setup.trace_path, why)) {
    host_note("pc: the trace file " + setup.trace_path + " " + why);
  }
  // update_tick(0) gives next_tick() a value before the first attend() compares against it.
  bios.update_tick(0);
}

void
Machine::Impl::attend()
{
  // The power-on state line waits for the first attend(), not the constructor; shutdown writes it
  // if attend() never ran.
  if (!power_on_traced) [[unlikely]] {
    trace_port_state("power-on");
  }
  if (clock.now() >= next_pace) {
    keep_pace();
  }
  const Nanos now = clock.now();
  // The BIOS tick, due events and host polls each run only when the one clock reading reaches
  // their own time.
  if (now >= bios.next_tick()) {
    bios.update_tick(now);
  }
  events.run_due(now);
  if (now >= next_poll) {
    // A PC running ahead of the host reaches its polls sooner than the host
    // can bring anything: no need to look more often than the host's clock allows.
    if (!pacer || host_wait->now() - last_poll_host >= poll_interval) {
      take_host_input();
    }
    next_poll = now + poll_interval;
  }
  // test_signal_at is cleared before the raise, so the signal is raised only once.
  if (now >= test_signal_at) [[unlikely]] {
    test_signal_at = k_never;
    std::raise(setup.test_signal);
  }
  // attention is the earliest time anything here is due; machine_call skips attend() until the
  // clock reaches it.
  attention = std::min({ events.next_due(), bios.next_tick(), next_poll, next_pace, test_signal_at });
}

// What the tool has to give back, on a state line of the trace file.
void
Machine::Impl::trace_port_state(const char* moment)
{
  // Setting the flag here lets shutdown tell whether the power-on line has been written.
  power_on_traced = true;
  std::vector<ComPortState> ports;
  for (std::size_t i = 0; i < uarts.size(); ++i) {
    if (!uarts[i]) {
      continue;
    }
    const int irq = setup.com[i].irq;
    const std::uint8_t vector = InterruptControllers::vector_of(irq);
    ports.push_back(ComPortState{ static_cast<int>(i + 1), vector, cpu.vector(vector), controllers.masked(irq),
                                  uarts[i]->registers().ier, uarts[i]->registers().mcr });
  }
  trace.add_line(format_state_line(clock.now(), moment, ports));
}

void
Machine::Impl::finish_outputs()
{
  if (vcd) {
    vcd->close(clock.now());
  }
  // The report is written only after exit() has set a status; a failed write is noted, not fatal.
  if (report && exit_status >= 0) {
    std::string why;
    if (!write_report_file(report->path(), report->json(exit_status, break_signal, clock.now()), why)) {
      host_note("pc: the report " + report->path() + " " + why + "; it is not written");
    }
  }
}

void
Machine::Impl::deliver_interrupt()
{
  dispatch_vector(controllers.acknowledge());
}

void
Machine::Impl::dispatch_vector(std::uint8_t vector)
{
  // An empty result from cpu.enter ends the dispatch with nothing run.
  const std::optional<FarPtr> target = cpu.enter(vector);
  if (!target) {
    return;
  }
  // Only the BIOS's default handlers are code the PC can run, so a vector pointing anywhere else
  // is a machine fault.
  if (!Bios::is_default_handler(vector, *target)) {
    fault("interrupt vector %02Xh points at %04X:%04X, where there is no code", vector, target->segment,
          target->offset);
  }
  // INT 1Bh from IRQ 1 marks the break for DOS; the Ctrl-Break vector ends the run with 128 plus
  // the break signal, 130 for SIGINT (2).
  if (vector == k_bios_break_vector) {
    dos.note_break();
  } else if (vector == k_ctrl_break_vector) {
    // DOS ends the program; the PC gives everything back.
    self.exit(128 + break_signal);
  } else {
    bios.default_handler(vector);
  }
}

void
Machine::Impl::fault(const char* format, ...)
{
  // vsnprintf cuts the message to 255 characters.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // begin_note first, so the message starts on a fresh line even when program output left one open
  // on the same terminal.
  begin_note();
  const std::string line = std::string("pc: ") + text + "\n";
  err->write(line.data(), line.size());
  err->flush();
  // fault ends the run through exit(), which finishes with std::exit, so callers go on only when
  // fault is not called.
  self.exit(k_machine_fault_status);
}

void
Machine::Impl::begin_note()
{
  out->flush();
  // A newline is put in only when a program line is still open and both streams share a place; the
  // output stream is then told its line was ended by the other.
  if (out->line_open() && out->same_place_as(*err)) {
    err->putc('\n');
    out->line_ended_elsewhere();
  }
}

// ---------------------------------------------------------------------------

Machine::Machine(MachineSetup setup)
  : m_impl(std::make_unique<Impl>(*this, std::move(setup)))
{
}

Machine::~Machine()
{
  // shutdown always flushes; its other work is done only by the first call, so running it again
  // after exit() only flushes.
  shutdown();
}

void
Machine::machine_call()
{
  Impl& m = *m_impl;
  // Each machine call costs one tick of PC time; the signal and interrupt checks follow attend(),
  // so a signal or interrupt that attend() brings is taken in this same call.
  m.clock.tick();
  if (m.clock.now() >= m.attention) [[unlikely]] {
    m.attend();
  }
  if (signal_pending()) [[unlikely]] {
    m.serve_host_signals();
    // A break among the served signals is passed on as a Ctrl-Break press.
    if (break_pending()) {
      m.press_ctrl_break();
    }
  }
  if (m.interrupt_waiting()) [[unlikely]] {
    m.deliver_interrupt();
  }
}

void
Machine::dos_call()
{
  machine_call();
  // check_ctrl_break runs after the machine call, so a break taken during it is seen at this DOS
  // call.
  m_impl->check_ctrl_break();
}

std::uint8_t
Machine::in(std::uint16_t port)
{
  machine_call();
  ++m_impl->activity;
  const std::uint8_t value = m_impl->bus.read(port);
  // Only the real clock has a pacer, so only there does a port read go through the port wait.
  if (m_impl->pacer) {
    m_impl->pass_through_port_wait(port, value);
  }
  return value;
}

void
Machine::out(std::uint16_t port, std::uint8_t value)
{
  machine_call();
  ++m_impl->activity;
  if (m_impl->report) [[unlikely]] {
    // The report notes every fitted COM card whose eight ports include this one, before the write
    // reaches the card.
    for (std::size_t i = 0; i < m_impl->uarts.size(); ++i) {
      const std::uint16_t base = m_impl->setup.com[i].base;
      if (m_impl->uarts[i] && port >= base && port < base + 8) {
        m_impl->report->port_programmed(static_cast<int>(i + 1));
      }
    }
  }
  m_impl->bus.write(port, value);
}

namespace {

// The timer tick and the midnight flag: what a program reads to watch time.
bool
watches_time(FarPtr at)
{
  const std::uint32_t address = linear(at);
  // A word starting one byte before the tick count still overlaps it, hence address + 1; the range
  // ends at the midnight flag.
  return address + 1 >= linear(bda::at(bda::k_timer_ticks)) && address <= linear(bda::at(bda::k_timer_midnight));
}

} // namespace

// What a read of the word at `at` tells, `reads` times over: a look at the
// clock is activity; the run report notes the COM port looked up.
void
Machine::Impl::note_word_read(FarPtr at, std::uint32_t reads)
{
  if (watches_time(at)) [[unlikely]] {
    activity += reads;
  }
  if (report) [[unlikely]] {
    // The BIOS's table of COM ports: the tool looks up the port it uses.
    const std::uint32_t address = linear(at);
    const std::uint32_t table = linear(bda::at(bda::k_com_base));
    // The table holds four word entries, and only a read aligned to one counts: a read 4 bytes in
    // is COM 3.
    if (address >= table && address < table + 8 && (address - table) % 2 == 0) {
      report->port_looked_up(static_cast<int>((address - table) / 2 + 1));
    }
  }
}

std::uint8_t
Machine::read8(FarPtr at)
{
  machine_call();
  // A byte read counts only as clock watching; COM table lookups are noted for word reads alone.
  if (watches_time(at)) [[unlikely]] {
    ++m_impl->activity;
  }
  return m_impl->memory.read8(linear(at));
}

std::uint16_t
Machine::read16(FarPtr at)
{
  machine_call();
  m_impl->note_word_read(at, 1);
  return m_impl->memory.read16(at);
}

std::uint32_t
Machine::read16_while(FarPtr at, std::uint16_t noted, std::uint32_t most)
{
  Impl& m = *m_impl;
  const Nanos cost = m.clock.call_cost();
  std::uint32_t found = 0;
  while (found < most) {
    // Up to the next thing due, with no signal to serve and no interrupt to
    // take, the calls change nothing: the word keeps its value, and they
    // pass in one step. The call that reaches it is an ordinary one.
    const Nanos room = m.attention - m.clock.now() - 1;
    // The word is checked once here, since nothing runs during the quiet calls to change it.
    if (room >= cost && !signal_pending() && !m.interrupt_waiting() && m.memory.read16(at) == noted) {
      const auto quiet = static_cast<std::uint32_t>(std::min<Nanos>(room / cost, most - found));
      m.clock.advance_to(m.clock.now() + static_cast<Nanos>(quiet) * cost);
      m.note_word_read(at, quiet);
      found += quiet;
      continue;
    }
    // A real read that sees another value ends the count without being counted.
    if (read16(at) != noted) {
      break;
    }
    ++found;
  }
  return found;
}

void
Machine::write8(FarPtr at, std::uint8_t value)
{
  machine_call();
  ++m_impl->activity;
  m_impl->memory.write8(linear(at), value);
}

void
Machine::write16(FarPtr at, std::uint16_t value)
{
  machine_call();
  ++m_impl->activity;
  m_impl->memory.write16(at, value);
}

std::uint16_t
Machine::atomic_sub16(FarPtr at, std::uint16_t amount)
{
  // One call: no interrupt can fall between the load and the store.
  machine_call();
  ++m_impl->activity;
  const std::uint16_t old = m_impl->memory.read16(at);
  m_impl->memory.write16(at, static_cast<std::uint16_t>(old - amount));
  return old;
}

void
Machine::cli()
{
  machine_call();
  m_impl->cpu.set_interrupt_flag(false);
}

void
Machine::sti()
{
  machine_call();
  m_impl->cpu.set_interrupt_flag(true);
}

bool
Machine::interrupt_flag() const
{
  return m_impl->cpu.interrupt_flag();
}

void
Machine::software_interrupt(std::uint8_t n, Regs& regs)
{
  machine_call();
  Impl& m = *m_impl;
  // Every INT counts as activity except an INT 16h check that found no key.
  switch (n) {
    case 0x10:
      ++m.activity;
      m.video.service(regs);
      return;
    case 0x16:
      if (m.keyboard_bios.service(regs)) {
        ++m.activity;
      }
      return;
    case 0x21:
      ++m.activity;
      m.dos.service(regs);
      return;
    default:
      ++m.activity;
      // Other vectors go through dispatch_vector: a break vector, the BIOS default handler, or a
      // fault.
      m.dispatch_vector(n);
      return;
  }
}

FarPtr
Machine::far_entry(void (*handler)())
{
  machine_call();
  const std::optional<FarPtr> entry = m_impl->cpu.far_entry(handler);
  if (!entry) {
    m_impl->fault("no room for another far entry");
  }
  return *entry;
}

ConsoleStream&
Machine::standard_output()
{
  return *m_impl->out;
}

ConsoleStream&
Machine::standard_error()
{
  return *m_impl->err;
}

TextFile*
Machine::open_text_file(const char* name, int& error)
{
  // Opening is a DOS call, with its Ctrl-Break check; the machine keeps the file, so the pointer
  // lives as long as the machine does.
  dos_call();
  auto file = std::make_unique<TextFile>(name);
  if (!file->ok()) {
    error = file->error();
    return nullptr;
  }
  m_impl->files.push_back(std::move(file));
  return m_impl->files.back().get();
}

void
Machine::exit(int status)
{
  // Only the first status is kept, so the report sees that one even if exit is reached again.
  if (m_impl->exit_status < 0) {
    m_impl->exit_status = status;
  }
  shutdown();
  // The handler runs after shutdown; if it returns, std::exit ends the process.
  if (m_impl->exit_handler) {
    m_impl->exit_handler(status);
  }
  std::exit(status);
}

const MachineSetup&
Machine::setup() const
{
  return m_impl->setup;
}

Nanos
Machine::now() const
{
  return m_impl->clock.now();
}

std::uint8_t*
Machine::memory()
{
  return m_impl->memory.data();
}

std::uint64_t
Machine::video_write_count() const
{
  return m_impl->memory.video_write_count();
}

Trace&
Machine::trace()
{
  return m_impl->trace;
}

void
Machine::set_vcd_file(std::FILE* file, const std::string& path)
{
  std::vector<int> coms;
  // The VCD writer is given the COM numbers of the cards fitted now.
  for (std::size_t i = 0; i < m_impl->uarts.size(); ++i) {
    if (m_impl->uarts[i]) {
      coms.push_back(static_cast<int>(i + 1));
    }
  }
  m_impl->vcd = std::make_unique<VcdWriter>(file, path, coms);
}

void
Machine::set_report(const ReportSetup& setup)
{
  m_impl->report = std::make_unique<RunReport>(setup);
}

Uart8250*
Machine::uart(int com)
{
  // A COM number outside 1..4 gives nullptr, as an empty slot does.
  return (com >= 1 && com <= 4) ? m_impl->uarts[static_cast<std::size_t>(com - 1)].get() : nullptr;
}

Pic8259&
Machine::master_pic()
{
  return m_impl->controllers.master();
}

Pic8259&
Machine::slave_pic()
{
  return m_impl->controllers.slave();
}

void
Machine::set_console_sinks(ConsoleSink& out, ConsoleSink& err)
{
  // References taken earlier from standard_output() or standard_error() still name the default
  // streams.
  m_impl->out_custom = std::make_unique<ConsoleStream>(out);
  m_impl->err_custom = std::make_unique<ConsoleStream>(err);
  m_impl->out = m_impl->out_custom.get();
  m_impl->err = m_impl->err_custom.get();
}

void
Machine::note(std::string_view line)
{
  Impl& m = *m_impl;
  m.begin_note();
  m.err->host_text(line);
  m.err->host_text("\n");
  m.err->flush();
}

void
host_note(std::string_view line)
{
  // Without a current machine, a note goes straight to stderr, with no line bookkeeping.
  if (has_current_machine()) {
    current_machine().note(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void
Machine::set_exit_handler(std::function<void(int)> handler)
{
  m_impl->exit_handler = std::move(handler);
}

void
Machine::shutdown()
{
  Impl& m = *m_impl;
  // Flushing happens on every call, before the once-only check.
  m.out->flush();
  m.err->flush();
  if (m.shut_down) {
    return;
  }
  m.shut_down = true;
  // Peers are shut down before the state lines and output files are finished.
  for (auto& peer : m.peers) {
    if (peer) {
      peer->shutdown();
    }
  }
  // If attend() never ran, the power-on line is still written, ahead of the shutdown line.
  if (!m.power_on_traced) {
    m.trace_port_state("power-on");
  }
  m.trace_port_state("shutdown");
  m.trace.close_file();
  m.finish_outputs();
  if (m.host_terminal) {
    m.host_terminal->restore();
  }
}

Scheduler&
Machine::scheduler()
{
  return m_impl->events;
}

void
Machine::wire(int com, std::unique_ptr<Peer> peer)
{
  Uart8250* card = uart(com);
  if (card == nullptr) {
    throw std::invalid_argument("no card is fitted at that COM port");
  }
  Impl& m = *m_impl;
  auto& slot = m.peers[static_cast<std::size_t>(com - 1)];
  // The card is unhooked before the old peer is released, so it never points at a destroyed peer;
  // a null peer leaves the port unwired.
  card->set_peer(nullptr);
  slot = std::move(peer);
  if (!slot) {
    return;
  }
  card->set_peer(slot.get());
  slot->attach(*card, m.events);
  // Polling takes the shortest interval any peer asks for, 0 meaning none yet: 10 ms and then 4 ms
  // give 4 ms. next_poll and attention are pulled in so the first poll is no later than one
  // interval from now.
  if (const Nanos interval = slot->poll_interval(); interval > 0) {
    m.poll_interval = m.poll_interval == 0 ? interval : std::min(m.poll_interval, interval);
    m.next_poll = std::min(m.next_poll, m.clock.now() + interval);
    m.attention = std::min(m.attention, m.next_poll);
  }
}

Peer*
Machine::peer(int com)
{
  return (com >= 1 && com <= 4) ? m_impl->peers[static_cast<std::size_t>(com - 1)].get() : nullptr;
}

Machine* detail::g_current_machine = nullptr;

bool
has_current_machine()
{
  return detail::g_current_machine != nullptr;
}

// CurrentMachine scopes nest: each destructor restores the machine that was current before it.
CurrentMachine::CurrentMachine(Machine& machine)
  : m_previous(detail::g_current_machine)
{
  detail::g_current_machine = &machine;
}

CurrentMachine::~CurrentMachine()
{
  detail::g_current_machine = m_previous;
}

} // namespace pc
