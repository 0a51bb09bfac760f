// The PC: memory, the I/O bus with its UARTs and interrupt controllers, the
// interrupt flag and delivery, the clock and its events, BIOS and DOS.
#include "pc/machine.h"

#include "pc/bios_data_area.h"
#include "pc/bios_video.h"
#include "pc/call_pacer.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/host_terminal.h"
#include "pc/host_wait.h"
#include "pc/keyboard.h"
#include "pc/machine_scheduler.h"
#include "pc/memory.h"
#include "pc/pic8259.h"
#include "pc/program_layout.h"
#include "pc/signals.h"
#include "pc/text_file.h"
#include "pc/trace.h"
#include "pc/uart8250.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <unistd.h>

namespace pc {

namespace {

Machine* g_current = nullptr;

// The BIOS's default interrupt handlers: vector n points at F000:E000 + 4n.
constexpr std::uint16_t k_bios_segment = 0xF000;
constexpr std::uint16_t k_bios_handlers = 0xE000;
constexpr std::uint8_t k_master_base = 0x08;
constexpr std::uint8_t k_slave_base = 0x70;
constexpr int k_cascade_line = 2;
constexpr int k_keyboard_irq = 1;
constexpr std::uint8_t k_keyboard_vector = 0x09;
// On an AT the bus's IRQ 2 pin is wired to the slave's line 1 (IRQ 9); the
// BIOS's vector 71h handler sends it on to vector 0Ah, where a PC/XT has it.
constexpr int k_bus_irq2 = 2;
constexpr int k_redirected_irq2 = 9;
constexpr std::uint8_t k_irq9_vector = 0x71;
constexpr std::uint8_t k_irq2_vector = 0x0A;
// The BIOS's Ctrl-Break interrupt, whose DOS handler notes the break, and
// DOS's Ctrl-C exit, which the program may hook.
constexpr std::uint8_t k_bios_break_vector = 0x1B;
constexpr std::uint8_t k_ctrl_break_vector = 0x23;
constexpr std::uint8_t k_bios_break_flag = 0x80; // bit 7 of 0040:0071h
// Interrupt masks the BIOS leaves: timer, keyboard, cascade and floppy open;
// on the slave IRQ 9, so a card on bus IRQ 2 works as on a PC/XT.
constexpr std::uint8_t k_master_boot_mask = 0xB8;
constexpr std::uint8_t k_slave_boot_mask = 0xFD;
constexpr std::uint16_t k_entry_spacing = 16;
constexpr std::size_t k_max_entries = 0x10000 / k_entry_spacing;
// Ports the ISA bus decodes (10 address bits).
constexpr std::size_t k_port_space = 0x400;
// The longest real-time pause of a key wait, so peers and signals are served.
constexpr Nanos k_key_wait_slice = 10 * k_millisecond;
// How far the PC may run ahead of the host's clock before it rests. More than
// a frame and its pause at 38400 bit/s (6.9 ms), so a block goes out in one
// burst and the PC rests once per block, where it waits for the reply; a host
// link holds back what the outside sees until its time (wait_host_time).
constexpr Nanos k_most_ahead = 10 * k_millisecond;
// How far behind the host the PC may fall (descheduled, stopped) and still
// catch up by making its calls without rest. Longer absences are lost: the
// PC did not run then.
constexpr Nanos k_most_behind = 200 * k_millisecond;
// Within this of the host's clock the PC counts as in step.
constexpr Nanos k_in_step = 100 * k_microsecond;
// How often the PC looks at the host's clock while it is neither far ahead
// nor far behind, at the least.
constexpr Nanos k_pace_step = 100 * k_microsecond;
// A key check with nothing due rests until the next thing that can happen,
// this long at most.
constexpr Nanos k_idle_slice = 100 * k_millisecond;
// Shorter rests are not worth a wake-up.
constexpr Nanos k_least_idle = 100 * k_microsecond;
// How often a key check reads the host terminal while the PC runs.
constexpr Nanos k_key_read_interval = 1 * k_millisecond;

enum PortDevice : std::uint8_t
{
  no_device = 0,
  master_pic_device,
  slave_pic_device,
  first_uart_device, // + COM index 0..3
};

} // namespace

ComPortSetup
default_com_port(int n)
{
  static constexpr std::array<ComPortSetup, 4> k_cards{ { { 0x3F8, 4 }, { 0x2F8, 3 }, { 0x3E8, 5 }, { 0x2E8, 2 } } };
  return (n >= 1 && n <= 4) ? k_cards[static_cast<std::size_t>(n - 1)] : ComPortSetup{};
}

struct Machine::Impl
{
  Impl(Machine& m, MachineSetup s);

  // Time and events, interrupt delivery and signals: the slow half of a machine call.
  void attend();
  void update_tick(Nanos now);
  void deliver_interrupt();
  void dispatch_vector(std::uint8_t vector);
  void default_handler(std::uint8_t vector);
  void keyboard_interrupt();
  void press_ctrl_break();
  void check_ctrl_break();
  void serve_host_signals();
  void stop_host();
  void check_nothing_can_come();
  bool nothing_can_come() const;
  void keep_pace();
  void wait_for_input();
  void skip_wait(Nanos until);
  void rest_until(Nanos pc_time);
  void flush_peers();
  void take_host_input();
  void collect_keys();
  void set_irq(int irq, bool level);
  void trace_port_state(const char* moment);
  std::uint8_t port_read(std::uint16_t port);
  void port_write(std::uint16_t port, std::uint8_t value);
  std::uint16_t wait_key();
  [[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int entry_index(FarPtr target) const;

  Machine& self;
  MachineSetup setup;
  Clock clock;
  MachineScheduler events;
  Memory memory;
  Pic8259 master{ k_master_base };
  Pic8259 slave{ k_slave_base };
  std::array<std::unique_ptr<Uart8250>, 4> uarts;
  std::array<std::unique_ptr<Peer>, 4> peers;
  std::array<std::uint8_t, k_port_space> port_map{};
  Trace trace;
  SignalCatcher signals; // before the terminal goes raw, so no signal leaves it raw
  std::unique_ptr<HostTerminal> host_terminal;
  Keyboard keyboard;
  VideoBios video;
  DosServices dos;
  std::unique_ptr<CallPacer> pacer; // real clock only
  std::unique_ptr<HostWait> host_wait;
  bool host_input_gone = false; // the terminal hung up: not waited on any more
  Nanos next_pace = k_never;    // real clock: when to look at the host's clock again
  Nanos next_key_read = 0;      // real clock: when a key check reads the host terminal again
  Nanos last_poll_host = 0;     // real clock: the host's time at the last poll of the peers

  // The program's dealings with the PC (writes, port reads, services other
  // than the keystroke check, reads of the tick): counted, so a keyboard
  // poll can tell that nothing happened since the last one.
  std::uint64_t activity = 0;
  std::uint64_t activity_at_key_check = ~std::uint64_t{ 0 };

  bool interrupt_flag = true;
  bool ctrl_break_held = false; // the keyboard has Ctrl-Break for its IRQ 1
  int break_signal = 0;         // the host signal that pressed it
  Nanos attention = 0;          // the earliest time something is due
  Nanos next_tick = 0;
  Nanos next_poll = k_never;
  Nanos poll_interval = 0;
  Nanos test_signal_at = k_never;
  std::vector<void (*)()> entries;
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

Machine::Impl::Impl(Machine& m, MachineSetup s)
  : self(m)
  , setup(std::move(s))
  , clock(setup.clock == ClockKind::real_clock,
          setup.clock == ClockKind::real_clock ? k_real_call_cost : setup.call_cost)
  , events(clock)
  , memory(setup.video == VideoAdapter::colour || setup.video == VideoAdapter::colour_no_state)
  , host_terminal(setup.host_keyboard ? std::make_unique<HostTerminal>(STDIN_FILENO) : nullptr)
  , keyboard(setup.keys, host_terminal.get())
  , video(memory, setup)
  , dos(
      memory, [this] { return wait_key(); }, [this] { check_ctrl_break(); })
  , out_sink(STDOUT_FILENO, isatty(STDOUT_FILENO) != 0)
  , err_sink(STDERR_FILENO, true)
  , out(&out_default)
  , err(&err_default)
{
  if (setup.test_signal != 0) {
    test_signal_at = setup.test_signal_at;
  }
  if (clock.is_real()) {
    pacer = std::make_unique<CallPacer>(k_most_behind);
    host_wait = std::make_unique<HostWait>();
    next_pace = 0;
    events.set_on_time_events(true);
    events.set_host_time([this] { return pacer->pc_time_of(host_wait->now()); },
                         [this](Nanos when) { host_wait->rest_until(pacer->host_time_of(when)); });
  }
  events.set_attention(&attention);
  std::uint8_t* raw = memory.data();
  // Every vector points at its BIOS default handler.
  for (unsigned v = 0; v < 256; ++v) {
    memory.write16(DosServices::vector_address(static_cast<std::uint8_t>(v)),
                   static_cast<std::uint16_t>(k_bios_handlers + 4 * v));
    memory.write16(DosServices::vector_address(static_cast<std::uint8_t>(v)) + 2, k_bios_segment);
  }
  std::uint16_t equipment = (video.colour() ? 0x0020 : 0x0030);
  unsigned fitted = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const ComPortSetup card = setup.com[i];
    memory.write16(bda::at(static_cast<std::uint16_t>(bda::k_com_base + 2 * i)), card.base);
    if (card.base == 0) {
      continue;
    }
    if (card.irq > 15) {
      throw std::invalid_argument("COM port IRQ out of range");
    }
    ++fitted;
    uarts[i] = std::make_unique<Uart8250>(events);
    const int irq = card.irq;
    uarts[i]->set_irq_callback([this, irq](bool level) { set_irq(irq, level); });
    const auto com = static_cast<std::uint16_t>(i + 1);
    uarts[i]->set_line_observer([this, com](Uart8250::Direction d, LineByte byte) {
      if (trace.enabled()) {
        trace.add(TraceEntry{ clock.now(),
                              d == Uart8250::Direction::transmit ? TraceEntry::Kind::line_transmit
                                                                 : TraceEntry::Kind::line_receive,
                              com, byte.data, byte.format });
      }
    });
    for (std::uint16_t p = 0; p < 8; ++p) {
      const std::uint16_t port = static_cast<std::uint16_t>(card.base + p);
      if (port < k_port_space) {
        port_map[port] = static_cast<std::uint8_t>(first_uart_device + i);
      }
    }
  }
  equipment = static_cast<std::uint16_t>(equipment | (fitted << 9));
  memory.write16(bda::at(bda::k_equipment), equipment);
  port_map[0x20] = port_map[0x21] = master_pic_device;
  port_map[0xA0] = port_map[0xA1] = slave_pic_device;
  master.write(1, k_master_boot_mask);
  slave.write(1, k_slave_boot_mask);
  master.set_slave(k_cascade_line, &slave);
  slave.set_int_callback([this](bool level) { master.set_irq_line(k_cascade_line, level); });
  video.reset();
  (void)raw;
  if (std::string why; !setup.trace_path.empty() && !trace.open_file(setup.trace_path, why)) {
    std::fprintf(stderr, "pc: the trace file %s %s\n", setup.trace_path.c_str(), why.c_str());
  }
  update_tick(0);
}

void
Machine::Impl::set_irq(int irq, bool level)
{
  if (irq == k_bus_irq2) {
    irq = k_redirected_irq2;
  }
  if (irq < 8) {
    master.set_irq_line(irq, level);
  } else {
    slave.set_irq_line(irq - 8, level);
  }
}

void
Machine::Impl::update_tick(Nanos now)
{
  const auto ticks = static_cast<std::uint64_t>(now / k_bios_tick);
  const auto count = static_cast<std::uint32_t>(ticks % bda::k_ticks_per_day);
  std::uint8_t* raw = memory.data();
  const std::uint32_t at = linear(bda::at(bda::k_timer_ticks));
  for (unsigned b = 0; b < 4; ++b) {
    raw[at + b] = static_cast<std::uint8_t>(count >> (8 * b));
  }
  if (ticks >= bda::k_ticks_per_day && count == 0) {
    raw[linear(bda::at(bda::k_timer_midnight))] = 1;
  }
  next_tick = static_cast<Nanos>(ticks + 1) * k_bios_tick;
}

void
Machine::Impl::attend()
{
  if (!power_on_traced) [[unlikely]] {
    trace_port_state("power-on");
  }
  if (clock.now() >= next_pace) {
    keep_pace();
  }
  const Nanos now = clock.now();
  if (now >= next_tick) {
    update_tick(now);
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
  if (now >= test_signal_at) [[unlikely]] {
    test_signal_at = k_never;
    std::raise(setup.test_signal);
  }
  attention = std::min({ events.next_due(), next_tick, next_poll, next_pace, test_signal_at });
}

// Real clock: a PC far enough ahead of the host rests until the host has
// caught up with it.
void
Machine::Impl::keep_pace()
{
  const Nanos now = clock.now();
  const Nanos lead = pacer->lead(now, host_wait->now());
  if (lead > k_most_ahead) {
    rest_until(now);
    take_host_input();
    next_pace = now + k_most_ahead;
  } else {
    // The host's clock only moves on: the bound cannot be passed sooner.
    next_pace = now + std::max(k_most_ahead - std::max<Nanos>(lead, 0), k_pace_step);
  }
}

// Real clock, at a key check: the tool is waiting for something from outside,
// an idle point as on many a BIOS. A PC ahead of the host rests until the
// host has caught up, since nothing from outside can be seen sooner. A PC in
// step or behind takes what has come; if nothing has, it rests until the
// next thing that can happen (an event due, a scripted key), a byte from a
// host port or a key from the terminal, whichever comes first, and its time
// skips the wait: polling through it would change nothing. Time the host
// kept it away meanwhile is skipped too: it would only have waited.
void
Machine::Impl::wait_for_input()
{
  const Nanos now = clock.now();
  if (pacer->lead(now, host_wait->now()) > k_in_step) {
    rest_until(now);
    take_host_input();
    return;
  }
  take_host_input();
  const Nanos until = std::min({ events.next_due(), keyboard.next_scripted(), test_signal_at, now + k_idle_slice });
  skip_wait(until);
  if (until - clock.now() < k_least_idle) {
    return;
  }
  flush_peers();
  std::array<pollfd, 5> fds{};
  std::size_t count = 0;
  for (const auto& peer : peers) {
    if (peer && peer->readable_fd() >= 0) {
      fds[count++] = pollfd{ peer->readable_fd(), POLLIN, 0 };
    }
  }
  const std::size_t terminal = count;
  if (keyboard.has_host() && !host_input_gone) {
    fds[count++] = pollfd{ STDIN_FILENO, POLLIN, 0 };
  }
  const Nanos timeout = std::max<Nanos>(pacer->host_time_of(until) - host_wait->now(), 0);
  const bool ready = host_wait->wait(std::span(fds.data(), count), timeout);
  skip_wait(until);
  if (!ready) {
    return;
  }
  if (terminal < count) {
    if ((fds[terminal].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      host_input_gone = true;
    }
    if (fds[terminal].revents != 0) {
      next_key_read = clock.now();
    }
  }
  for (std::size_t i = 0; i < terminal; ++i) {
    if (fds[i].revents != 0) {
      take_host_input();
      break;
    }
  }
}

// Real clock: the PC's time moves to the host's, but not past `until`: a
// wait in which nothing was due before then.
void
Machine::Impl::skip_wait(Nanos until)
{
  clock.advance_to(std::min(pacer->pc_time_of(host_wait->now()), until));
}

// Real clock: rests until the host's clock reaches the PC's `pc_time`,
// handing the host links' held-back output over first.
void
Machine::Impl::rest_until(Nanos pc_time)
{
  flush_peers();
  host_wait->rest_until(pacer->host_time_of(pc_time));
}

// The host links hand over what they held back: the PC is about to rest.
void
Machine::Impl::flush_peers()
{
  for (auto& peer : peers) {
    if (peer) {
      peer->flush();
    }
  }
}

// The host links take what came (their bytes reach the UART one per
// character time from now); in the real clock the next key check also reads
// the terminal.
void
Machine::Impl::take_host_input()
{
  const Nanos now = clock.now();
  for (auto& peer : peers) {
    if (peer && peer->poll_interval() > 0) {
      peer->poll();
    }
  }
  if (poll_interval > 0) {
    next_poll = now + poll_interval;
  }
  if (pacer) {
    last_poll_host = host_wait->now();
    next_key_read = now;
  }
}

// The keyboard's buffer filled: scripted keys due and, in the real clock no
// oftener than the read interval, what the host terminal has sent.
void
Machine::Impl::collect_keys()
{
  const Nanos now = clock.now();
  if (pacer && keyboard.has_host() && now < next_key_read && now < keyboard.next_scripted()) {
    return;
  }
  keyboard.collect(now);
  next_key_read = now + k_key_read_interval;
}

// What the tool has to give back, on a state line of the trace file.
void
Machine::Impl::trace_port_state(const char* moment)
{
  power_on_traced = true;
  std::vector<ComPortState> ports;
  for (std::size_t i = 0; i < uarts.size(); ++i) {
    if (!uarts[i]) {
      continue;
    }
    const int irq = setup.com[i].irq;
    const Pic8259& pic = irq < 8 ? master : slave;
    const auto line = static_cast<unsigned>(irq % 8);
    const auto vector = static_cast<std::uint8_t>((irq < 8 ? k_master_base : k_slave_base) + line);
    const FarPtr slot = DosServices::vector_address(vector);
    ports.push_back(ComPortState{ static_cast<int>(i + 1), vector, far(memory.read16(slot + 2), memory.read16(slot)),
                                  ((unsigned{ pic.peek(1) } >> line) & 1u) != 0, uarts[i]->registers().ier,
                                  uarts[i]->registers().mcr });
  }
  trace.add_line(format_state_line(clock.now(), moment, ports));
}

int
Machine::Impl::entry_index(FarPtr target) const
{
  if (target.segment != layout::k_entry_segment || target.offset % k_entry_spacing != 0) {
    return -1;
  }
  const std::size_t index = target.offset / k_entry_spacing;
  return index < entries.size() ? static_cast<int>(index) : -1;
}

void
Machine::Impl::deliver_interrupt()
{
  const std::uint8_t vector = master.acknowledge();
  dispatch_vector(vector);
}

void
Machine::Impl::dispatch_vector(std::uint8_t vector)
{
  const FarPtr slot = DosServices::vector_address(vector);
  const FarPtr target = far(memory.read16(slot + 2), memory.read16(slot));
  const int index = entry_index(target);
  if (index >= 0) {
    // INT/IRQ entry clears IF; IRET puts the old flags back, also when the
    // handler leaves by an exception (a test's exit).
    struct Restore
    {
      Impl& m;
      bool flag;
      ~Restore() { m.interrupt_flag = flag; }
    } restore{ *this, interrupt_flag };
    interrupt_flag = false;
    entries[static_cast<std::size_t>(index)]();
    return;
  }
  if (target.segment == k_bios_segment && target.offset == k_bios_handlers + 4u * vector) {
    default_handler(vector);
    return;
  }
  fault("interrupt vector %02Xh points at %04X:%04X, where there is no code", vector, target.segment, target.offset);
}

// The handlers the BIOS and DOS leave in the vector table.
void
Machine::Impl::default_handler(std::uint8_t vector)
{
  switch (vector) {
    case k_keyboard_vector:
      keyboard_interrupt();
      return;
    case k_irq9_vector:
      port_write(0xA0, Pic8259::NON_SPECIFIC_EOI);
      dispatch_vector(k_irq2_vector);
      return;
    case k_bios_break_vector:
      dos.note_break();
      return;
    case k_ctrl_break_vector:
      // DOS ends the program; the PC gives everything back.
      self.exit(128 + break_signal);
    default:
      break;
  }
  // A hardware interrupt nobody hooked: end it at the controller(s) and return.
  if (vector >= k_slave_base && vector < k_slave_base + 8) {
    port_write(0xA0, Pic8259::NON_SPECIFIC_EOI);
    port_write(0x20, Pic8259::NON_SPECIFIC_EOI);
  } else if (vector >= k_master_base && vector < k_master_base + 8) {
    port_write(0x20, Pic8259::NON_SPECIFIC_EOI);
  }
}

// The keyboard BIOS's IRQ 1 handler. Only Ctrl-Break reaches it this way
// (other keys go straight into the buffer): the buffer is emptied, the
// BIOS's break flag set, INT 1Bh raised and the break word stored.
void
Machine::Impl::keyboard_interrupt()
{
  master.set_irq_line(k_keyboard_irq, false); // the scan codes are read
  if (ctrl_break_held) {
    ctrl_break_held = false;
    keyboard.collect(clock.now());
    keyboard.flush();
    const std::uint32_t flag = linear(bda::at(bda::k_break_flag));
    memory.data()[flag] = static_cast<std::uint8_t>(memory.data()[flag] | k_bios_break_flag);
    dispatch_vector(k_bios_break_vector);
    keyboard.store_break_key();
  }
  port_write(0x20, Pic8259::NON_SPECIFIC_EOI);
}

// A host signal that ends a run (SIGINT, SIGTERM, SIGHUP) is the keyboard's
// Ctrl-Break: it raises IRQ 1, taken as soon as interrupts allow.
void
Machine::Impl::press_ctrl_break()
{
  break_signal = take_signal();
  ctrl_break_held = true;
  master.set_irq_line(k_keyboard_irq, true);
}

// DOS's check: a noted break runs INT 23h, but never with interrupts off.
void
Machine::Impl::check_ctrl_break()
{
  if (interrupt_flag && dos.take_break()) {
    dispatch_vector(k_ctrl_break_vector);
  }
}

// Signals that are the host's business, not the program's: the run ends
// (everything given back first), or the terminal is given back while the
// process is stopped.
void
Machine::Impl::serve_host_signals()
{
  if (const int number = take_ending_signal(); number != 0) {
    out->flush();
    char line[128];
    if (number == SIGPIPE) {
      std::snprintf(line, sizeof line, "pc: output gone (standard output or the trace was closed by its reader)\n");
    } else {
      std::snprintf(line, sizeof line, "pc: %s (signal %d): the run ends\n", strsignal(number), number);
    }
    err->write(line, std::strlen(line));
    err->flush();
    self.exit(128 + number);
  }
  if (take_stop_request()) {
    stop_host();
  }
  if (take_continued()) {
    if (host_terminal) {
      host_terminal->resume();
    }
    out->resume();
  }
}

void
Machine::Impl::stop_host()
{
  out->suspend();
  err->flush();
  if (host_terminal) {
    host_terminal->suspend();
  }
  stop_as_sigtstp_would();
  if (host_terminal) {
    host_terminal->resume();
  }
  out->resume();
  take_continued(); // served just now
}

std::uint8_t
Machine::Impl::port_read(std::uint16_t port)
{
  std::uint8_t value = 0xFF;
  if (port < k_port_space) {
    const std::uint8_t device = port_map[port];
    if (device >= first_uart_device) {
      value = uarts[device - first_uart_device]->read(static_cast<std::uint8_t>(port & 7u));
    } else if (device == master_pic_device) {
      value = master.read(static_cast<std::uint8_t>(port & 1u));
    } else if (device == slave_pic_device) {
      value = slave.read(static_cast<std::uint8_t>(port & 1u));
    }
  }
  if (trace.enabled()) [[unlikely]] {
    trace.add(TraceEntry{ clock.now(), TraceEntry::Kind::port_in, port, value, {} });
  }
  return value;
}

void
Machine::Impl::port_write(std::uint16_t port, std::uint8_t value)
{
  if (trace.enabled()) [[unlikely]] {
    trace.add(TraceEntry{ clock.now(), TraceEntry::Kind::port_out, port, value, {} });
  }
  if (port >= k_port_space) {
    return;
  }
  const std::uint8_t device = port_map[port];
  if (device >= first_uart_device) {
    uarts[device - first_uart_device]->write(static_cast<std::uint8_t>(port & 7u), value);
  } else if (device == master_pic_device) {
    master.write(static_cast<std::uint8_t>(port & 1u), value);
  } else if (device == slave_pic_device) {
    slave.write(static_cast<std::uint8_t>(port & 1u), value);
  }
}

std::uint16_t
Machine::Impl::wait_key()
{
  for (;;) {
    keyboard.collect(clock.now());
    if (keyboard.has_key()) {
      const std::uint16_t key = keyboard.front();
      keyboard.pop();
      return key;
    }
    if (!keyboard.key_can_come()) {
      fault("the program waits for a key, but none can come: no scripted keys are left and there is no keyboard");
    }
    const Nanos now = clock.now();
    const Nanos until = std::min({ keyboard.next_scripted(), events.next_due(), next_tick, next_poll });
    if (clock.is_real() || keyboard.has_host()) {
      const Nanos pause = std::clamp<Nanos>(until - now, 0, k_key_wait_slice);
      const int pause_ms = static_cast<int>((pause + k_millisecond - 1) / k_millisecond);
      if (keyboard.has_host()) {
        keyboard.host()->wait_readable(pause_ms);
      } else if (pause_ms > 0) {
        usleep(static_cast<useconds_t>(pause_ms) * 1000u);
      }
      clock.advance_to(now + pause);
    } else {
      // Nothing happens until the next event or key: skip to it.
      clock.advance_to(until - clock.call_cost());
    }
    self.machine_call();
  }
}

// At a keystroke check that found none. The program has not touched the PC
// since its last such check, so it is going round a loop that only looks at
// the keyboard and at memory; if nothing can reach it any more, that loop
// never ends.
void
Machine::Impl::check_nothing_can_come()
{
  if (activity == activity_at_key_check && nothing_can_come()) {
    fault("the program waits for a byte or a key, but none can come: no device can send any more, nothing is on "
          "its way, no scripted keys are left and there is no keyboard");
  }
  activity_at_key_check = activity;
}

// Nothing is scheduled (no byte on a line, no device about to answer), no
// host device is open, no byte or interrupt waits in the PC, and no key can
// come. Time alone changes nothing: the BIOS tick is not an arrival.
bool
Machine::Impl::nothing_can_come() const
{
  if (!events.empty() || keyboard.next_scripted() != k_never || (keyboard.has_host() && !host_input_gone) ||
      master.int_output()) {
    return false;
  }
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (peers[i] && peers[i]->open_to_outside()) {
      return false;
    }
    if (uarts[i] && (uarts[i]->registers().lsr & Uart8250::LSR_DR) != 0) {
      return false;
    }
  }
  return true;
}

void
Machine::Impl::fault(const char* format, ...)
{
  out->flush();
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string line = std::string("pc: ") + text + "\n";
  err->write(line.data(), line.size());
  err->flush();
  self.exit(k_machine_fault_status);
}

// ---------------------------------------------------------------------------

Machine::Machine(MachineSetup setup)
  : m_impl(std::make_unique<Impl>(*this, std::move(setup)))
{
}

Machine::~Machine()
{
  shutdown();
}

void
Machine::machine_call()
{
  Impl& m = *m_impl;
  m.clock.tick();
  if (m.clock.now() >= m.attention) [[unlikely]] {
    m.attend();
  }
  if (signal_pending()) [[unlikely]] {
    m.serve_host_signals();
    if (break_pending()) {
      m.press_ctrl_break();
    }
  }
  if (m.interrupt_flag && m.master.int_output()) [[unlikely]] {
    m.deliver_interrupt();
  }
}

void
Machine::dos_call()
{
  machine_call();
  m_impl->check_ctrl_break();
}

std::uint8_t
Machine::in(std::uint16_t port)
{
  machine_call();
  ++m_impl->activity;
  return m_impl->port_read(port);
}

void
Machine::out(std::uint16_t port, std::uint8_t value)
{
  machine_call();
  ++m_impl->activity;
  m_impl->port_write(port, value);
}

namespace {

// The timer tick and the midnight flag: what a program reads to watch time.
bool
watches_time(FarPtr at)
{
  const std::uint32_t address = linear(at);
  return address + 1 >= linear(bda::at(bda::k_timer_ticks)) && address <= linear(bda::at(bda::k_timer_midnight));
}

} // namespace

std::uint8_t
Machine::read8(FarPtr at)
{
  machine_call();
  if (watches_time(at)) [[unlikely]] {
    ++m_impl->activity;
  }
  return m_impl->memory.read8(linear(at));
}

std::uint16_t
Machine::read16(FarPtr at)
{
  machine_call();
  if (watches_time(at)) [[unlikely]] {
    ++m_impl->activity;
  }
  return m_impl->memory.read16(at);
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
  m_impl->interrupt_flag = false;
}

void
Machine::sti()
{
  machine_call();
  m_impl->interrupt_flag = true;
}

bool
Machine::interrupt_flag() const
{
  return m_impl->interrupt_flag;
}

void
Machine::software_interrupt(std::uint8_t n, Regs& regs)
{
  machine_call();
  Impl& m = *m_impl;
  switch (n) {
    case 0x10:
      ++m.activity;
      m.video.service(regs);
      return;
    case 0x16:
      if (regs.ah() == 0x11 || regs.ah() == 0x01) {
        if (m.pacer) {
          m.wait_for_input();
        }
        m.collect_keys();
        regs.zf = !m.keyboard.has_key();
        if (!regs.zf) {
          ++m.activity;
          regs.ax = Keyboard::bios_word(m.keyboard.front());
        } else {
          m.check_nothing_can_come();
        }
      } else {
        ++m.activity;
      }
      return;
    case 0x21:
      ++m.activity;
      m.dos.service(regs);
      return;
    default:
      ++m.activity;
      m.dispatch_vector(n);
      return;
  }
}

FarPtr
Machine::far_entry(void (*handler)())
{
  machine_call();
  auto& entries = m_impl->entries;
  auto found = std::find(entries.begin(), entries.end(), handler);
  if (found == entries.end()) {
    if (entries.size() == k_max_entries) {
      m_impl->fault("no room for another far entry");
    }
    entries.push_back(handler);
    found = entries.end() - 1;
  }
  return far(layout::k_entry_segment, static_cast<std::uint16_t>((found - entries.begin()) * k_entry_spacing));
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
  shutdown();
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

Uart8250*
Machine::uart(int com)
{
  return (com >= 1 && com <= 4) ? m_impl->uarts[static_cast<std::size_t>(com - 1)].get() : nullptr;
}

Pic8259&
Machine::master_pic()
{
  return m_impl->master;
}

Pic8259&
Machine::slave_pic()
{
  return m_impl->slave;
}

void
Machine::set_console_sinks(ConsoleSink& out, ConsoleSink& err)
{
  m_impl->out_custom = std::make_unique<ConsoleStream>(out);
  m_impl->err_custom = std::make_unique<ConsoleStream>(err);
  m_impl->out = m_impl->out_custom.get();
  m_impl->err = m_impl->err_custom.get();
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
  m.out->flush();
  m.err->flush();
  if (m.shut_down) {
    return;
  }
  m.shut_down = true;
  for (auto& peer : m.peers) {
    if (peer) {
      peer->shutdown();
    }
  }
  if (!m.power_on_traced) {
    m.trace_port_state("power-on");
  }
  m.trace_port_state("shutdown");
  m.trace.close_file();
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
  card->set_peer(nullptr);
  slot = std::move(peer);
  if (!slot) {
    return;
  }
  card->set_peer(slot.get());
  slot->attach(*card, m.events);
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

Machine&
current_machine()
{
  return *g_current;
}

bool
has_current_machine()
{
  return g_current != nullptr;
}

CurrentMachine::CurrentMachine(Machine& machine)
  : m_previous(g_current)
{
  g_current = &machine;
}

CurrentMachine::~CurrentMachine()
{
  g_current = m_previous;
}

} // namespace pc
