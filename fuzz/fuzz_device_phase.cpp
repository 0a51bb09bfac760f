// A hostile device against the tool's whole device phase, on our PC with the
// virtual clock. The input is the device's behaviour: an image to download,
// when Escape is pressed, and one instruction for each moment the device
// reacts to (a CR it hears while searching, the start of each frame): which
// bytes it sends then, in which line format, how long after, noise, floods,
// silence. What never may happen: "download complete!" or status 0 while the
// device's memory differs from the image; a run that does not end; a run the
// tool ends without giving the hardware back as it was at power-on.
//
// The device stays honest about its own answers, as no tool of this protocol
// (which has no read-back) could see through a lie: its answer to a frame is
// the first '?', 'E' or 'b' it sends in the loader's format that reaches the
// PC after the frame's last byte has left the PC's UART; it stores the frame
// exactly when that answer is '?' and erases the frame's bank exactly when it
// is 'b'. Bytes that arrive during a frame, later repeats and bytes in
// another format answer nothing, whatever they read as. The device keeps its
// bytes off the first half character time after a frame's end: a byte
// arriving then was mostly on the line before the end, and could be taken
// either way. It starts erased (all FFh) and hears every byte the tool sends.
//
// FUZZ_DEVICE_PHASE_SHOW=1 in the environment prints each run's status, the
// PC's time it took and the tool's output (for looking at a corpus entry).
#include "app/device_phase.h"
#include "app/rom_image.h"
#include "app/target_connection.h"
#include "console/delay.h"

#include "pc/console_stream.h"
#include "pc/interrupt_controllers.h"
#include "pc/machine.h"
#include "pc/owned_events.h"
#include "pc/peer.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int k_com = 2;
// A machine call stands for 40 us of the PC's time (1 us by default): the
// tool's timing is in delay units calibrated against the BIOS tick, so it
// runs the same at this grain, and a run of a few virtual seconds stays a
// few milliseconds of the fuzzer's time. A character at 38400 is still six
// machine calls, a frame over a hundred.
constexpr pc::Nanos k_call_cost = 40 * pc::k_microsecond;
constexpr std::size_t k_max_blocks = 8;
constexpr std::size_t k_max_instructions = 64;
// Every run must have ended by then (the tool's own limits, Escape, or the
// PC finding that nothing can come any more), Escape's time added.
constexpr pc::Nanos k_run_bound = 60 * pc::k_second;

const pc::LineFormat k_loader_format = pc::line_format(38400);
constexpr std::uint8_t k_key_escape = 27;

// The line formats the device can send in: 0 the one it heard the tool in.
pc::LineFormat
format_choice(unsigned choice, pc::LineFormat heard)
{
  switch (choice % 8) {
    case 1:
      return pc::line_format(38400);
    case 2:
      return pc::line_format(9600);
    case 3:
      return pc::line_format(19200);
    case 4:
      return pc::line_format(38400, 0x02 | pc::k_lcr_parity_enable | pc::k_lcr_even_parity); // 7E1
    case 5:
      return pc::line_format(38400, pc::k_lcr_8n1 | pc::k_lcr_parity_enable); // 8O1
    case 6:
      return pc::line_format(4800);
    case 7:
      return pc::line_format(1200);
    default:
      return heard;
  }
}

// The byte that, sent in `format`, a receiver at the loader's setting reads
// as `read` (flagged when the formats differ); `read` itself when none does.
std::uint8_t
sent_to_read_as(std::uint8_t read, pc::LineFormat format)
{
  for (unsigned sent = 0; sent < 256; ++sent) {
    if (pc::receive_as(pc::LineByte{ static_cast<std::uint8_t>(sent), format }, k_loader_format).data == read) {
      return static_cast<std::uint8_t>(sent);
    }
  }
  return read;
}

// The input, read front to back; past its end it reads as zero.
class Script
{
public:
  Script(const std::uint8_t* data, std::size_t size)
    : m_data(data)
    , m_size(size)
  {
  }
  std::uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
  bool done() const { return m_at >= m_size; }

private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

struct HeardFrame
{
  std::uint8_t bytes[21];
  pc::Nanos end = 0; // when its last byte had left the PC's UART
  bool answered = false;
};

class HostileDevice final : public pc::Peer
{
public:
  explicit HostileDevice(Script& script)
    : m_script(script)
  {
    m_memory.fill(0xFF);
  }

  void attach(pc::ComLine& line, pc::Scheduler& scheduler) override
  {
    m_line = &line;
    m_scheduler = &scheduler;
    m_events.attach(scheduler);
    line.set_modem_status(true, true);
  }

  void on_transmit(pc::LineByte byte) override
  {
    const pc::Nanos now = m_scheduler->now();
    if (m_frame_fill > 0) {
      if (byte.format == k_loader_format) {
        m_frame[m_frame_fill++] = byte.data;
        if (m_frame_fill == sizeof m_frame) {
          m_frame_fill = 0;
          take_frame(now);
        }
      } else {
        m_frame_fill = 0; // the tool left the loader's rate: no frame
      }
      return;
    }
    if (byte.data == '!' && byte.format == k_loader_format) {
      m_frame[0] = byte.data;
      m_frame_fill = 1;
      react(now, byte.format, true);
    } else if (byte.data == '\r') {
      react(now, byte.format, false);
    }
  }

  // No host behind it: only its own events bring bytes. Polled, so that it
  // can stop a run that goes on past its bound.
  bool open_to_outside() const override { return false; }
  pc::Nanos poll_interval() const override { return 10 * pc::k_millisecond; }
  void poll() override
  {
    if (m_scheduler != nullptr && m_scheduler->now() > m_deadline) {
      throw RunWithoutEnd{};
    }
  }

  struct RunWithoutEnd
  {};

  void set_deadline(pc::Nanos deadline) { m_deadline = deadline; }
  const std::array<std::uint8_t, 65536>& memory() const { return m_memory; }

private:
  struct Outgoing
  {
    pc::Nanos at;
    pc::LineByte byte;
  };

  void take_frame(pc::Nanos now)
  {
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i + 1 < sizeof m_frame; ++i) {
      sum = static_cast<std::uint8_t>(sum + m_frame[i]);
    }
    if (sum != m_frame[20] || m_frame[1] > 1 || m_frame[2] > 0x7F || m_frame[3] % 16 != 0) {
      return; // not a frame the device would take: it answers none of it
    }
    HeardFrame frame;
    std::memcpy(frame.bytes, m_frame, sizeof m_frame);
    frame.end = now;
    m_last = frame;
  }

  // A moment the device reacts to: the next instruction says how.
  void react(pc::Nanos now, pc::LineFormat heard, bool frame_start)
  {
    if (m_instructions == k_max_instructions || m_script.done()) {
      behave(now, heard, frame_start);
      return;
    }
    ++m_instructions;
    const std::uint8_t instruction = m_script.next();
    const unsigned op = instruction >> 5;
    const unsigned n = instruction & 0x1Fu;
    const pc::Nanos quarter = pc::char_time(heard) / 4;
    switch (op) {
      case 0: // silence
        return;
      case 1: { // bytes in the heard format, back to back
        const pc::Nanos at = now + m_script.next() * quarter;
        for (unsigned i = 0; i <= n % 8; ++i) {
          queue(at, m_script.next(), heard);
        }
        return;
      }
      case 2: { // bytes each in its own format and with its own gap
        pc::Nanos at = now + m_script.next() * quarter;
        for (unsigned i = 0; i <= n % 8; ++i) {
          const std::uint8_t value = m_script.next();
          const std::uint8_t how = m_script.next();
          at += (how >> 3) * quarter;
          queue(at, value, format_choice(how, heard));
        }
        return;
      }
      case 3: { // a flood of one byte
        const pc::Nanos at = now + m_script.next() * quarter;
        const std::uint8_t value = m_script.next();
        for (unsigned i = 0; i < (n + 1) * 8; ++i) {
          queue(at, value, heard);
        }
        return;
      }
      case 4: { // a long silence, then one byte that the PC, at the loader's setting, reads as the input's
        const pc::Nanos at = now + m_script.next() * 16 * quarter;
        const pc::LineFormat format = format_choice(n, heard);
        queue(at, sent_to_read_as(m_script.next(), format), format);
        return;
      }
      case 5: // the loader text, in a format of the input's choice
        send_text(now + m_script.next() * quarter, "load...\r\n", format_choice(n, heard));
        return;
      case 6: { // one reply byte some time after the frame's end
        static constexpr char k_replies[] = { '?', 'E', 'b' };
        const pc::Nanos frame_end = frame_start ? 20 * pc::char_time(heard) : 0;
        queue(now + frame_end + m_script.next() * quarter, static_cast<std::uint8_t>(k_replies[n % 3]), heard);
        return;
      }
      default:
        behave(now, heard, frame_start);
        return;
    }
  }

  // A well-behaved device: the loader text to a CR, '?' to a frame.
  void behave(pc::Nanos now, pc::LineFormat heard, bool frame_start)
  {
    if (frame_start) {
      queue(now + 22 * pc::char_time(heard), '?', heard);
    } else {
      send_text(now, "load...\r\n", heard);
    }
  }

  void send_text(pc::Nanos at, const char* text, pc::LineFormat format)
  {
    for (const char* c = text; *c != '\0'; ++c) {
      queue(at, static_cast<std::uint8_t>(*c), format);
    }
  }

  // The device's transmitter sends one byte after the other: a byte arrives
  // no sooner than one character time after it starts, nor than one after
  // the byte before it.
  void queue(pc::Nanos start, std::uint8_t data, pc::LineFormat format)
  {
    if (m_outgoing.size() >= 4096) {
      return;
    }
    m_outgoing.push_back(Outgoing{ start + pc::char_time(format), pc::LineByte{ data, format } });
    if (m_outgoing.size() == 1) {
      schedule_next(m_scheduler->now());
    }
  }

  void schedule_next(pc::Nanos not_before)
  {
    if (m_outgoing.empty()) {
      return;
    }
    Outgoing& next = m_outgoing.front();
    next.at = std::max(next.at, not_before);
    m_events.schedule_at(next.at, [this] { arrive(); });
  }

  void arrive()
  {
    const pc::Nanos now = m_scheduler->now();
    Outgoing byte = m_outgoing.front();
    // Held off the half character time behind a frame's end.
    if (m_last && now > m_last->end && now < m_last->end + k_loader_format_half()) {
      m_events.schedule_at(m_last->end + k_loader_format_half(), [this] { arrive(); });
      return;
    }
    m_outgoing.pop_front();
    answer(now, byte.byte);
    m_line->deliver(byte.byte);
    schedule_next(now + pc::char_time(m_outgoing.empty() ? k_loader_format : m_outgoing.front().byte.format));
  }

  static pc::Nanos k_loader_format_half() { return pc::char_time(k_loader_format) / 2; }

  // What the byte does to the device's own memory.
  void answer(pc::Nanos now, pc::LineByte byte)
  {
    if (!m_last || m_last->answered || now <= m_last->end || byte.format != k_loader_format) {
      return;
    }
    if (byte.data != '?' && byte.data != 'E' && byte.data != 'b') {
      return;
    }
    m_last->answered = true;
    const std::uint32_t bank = m_last->bytes[1];
    const std::uint32_t address = bank * 0x8000u + m_last->bytes[2] * 256u + m_last->bytes[3];
    if (byte.data == '?') {
      std::memcpy(m_memory.data() + address, m_last->bytes + 4, 16);
    } else if (byte.data == 'b') {
      std::memset(m_memory.data() + bank * 0x8000u, 0xFF, 0x8000);
    }
  }

  Script& m_script;
  pc::ComLine* m_line = nullptr;
  pc::Scheduler* m_scheduler = nullptr;
  pc::OwnedEvents m_events;
  pc::Nanos m_deadline = pc::k_never;
  std::array<std::uint8_t, 65536> m_memory{};
  std::uint8_t m_frame[21]{};
  std::size_t m_frame_fill = 0;
  std::optional<HeardFrame> m_last;
  std::size_t m_instructions = 0;
  std::deque<Outgoing> m_outgoing;
};

// What the tool must give back: the UARTs' interrupt enable and modem
// control, both controllers' masks, the interrupt vector table.
struct Hardware
{
  std::vector<std::uint8_t> uart;
  std::uint8_t master_mask;
  std::uint8_t slave_mask;
  std::array<std::uint8_t, 1024> vectors;

  static Hardware of(pc::Machine& machine)
  {
    Hardware h{};
    for (int com = 1; com <= 4; ++com) {
      if (pc::Uart8250* uart = machine.uart(com)) {
        h.uart.push_back(uart->registers().ier);
        h.uart.push_back(uart->registers().mcr);
      }
    }
    h.master_mask = machine.master_pic().peek(1);
    h.slave_mask = machine.slave_pic().peek(1);
    std::memcpy(h.vectors.data(), machine.memory(), h.vectors.size());
    return h;
  }
  bool operator==(const Hardware&) const = default;
};

[[noreturn]] void
fail(const char* what, int status, const std::string& transcript)
{
  const std::size_t tail = transcript.size() > 600 ? transcript.size() - 600 : 0;
  std::fprintf(stderr, "fuzz_device_phase: %s (status %d); the run's output ended:\n%s\n", what, status,
               transcript.c_str() + tail);
  std::abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Script script(data, size);

  // The image: up to eight blocks anywhere, none of them empty.
  app::RomImage& image = app::rom_image();
  image.fill(0xFF);
  const std::size_t blocks = 1 + script.next() % k_max_blocks;
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto address = static_cast<std::uint16_t>((script.next() << 8 | script.next()) & 0xFFF0);
    const std::uint8_t seed = script.next();
    for (std::uint16_t i = 0; i < 16; ++i) {
      image.store(static_cast<std::uint16_t>(address + i), static_cast<std::uint8_t>(seed + i * 17));
    }
  }
  // Escape: never, or at a time of the input's choice.
  const std::uint8_t escape = script.next();
  const pc::Nanos escape_at = escape * 100 * pc::k_millisecond;

  pc::MachineSetup setup;
  setup.call_cost = k_call_cost;
  setup.com[0] = pc::default_com_port(1);
  setup.com[1] = pc::default_com_port(2);
  if (escape != 0) {
    setup.keys.push_back(pc::ScriptedKey{ escape_at, k_key_escape });
  }
  pc::StringSink out;
  pc::StringSink err;
  pc::Machine machine(setup);
  const pc::CurrentMachine current(machine);
  machine.set_console_sinks(out, err);
  machine.set_exit_handler([](int status) { throw pc::ProcessExit{ status }; });
  auto owned = std::make_unique<HostileDevice>(script);
  HostileDevice& device = *owned;
  machine.wire(k_com, std::move(owned));
  device.set_deadline(escape_at + k_run_bound);
  const Hardware power_on = Hardware::of(machine);

  console::delay_power_on();
  app::com_port = k_com;
  int status = -1;
  try {
    app::run_device_phase();
  } catch (const pc::ProcessExit& exit) {
    status = exit.status;
  } catch (const HostileDevice::RunWithoutEnd&) {
    machine.standard_output().flush();
    fail("the run did not end within its bound", -1, out.text);
  }
  machine.standard_output().flush();
  if (std::getenv("FUZZ_DEVICE_PHASE_SHOW") != nullptr) {
    std::fprintf(stderr, "status %d after %.3f s of the PC's time\n%s\n", status,
                 static_cast<double>(machine.now()) / pc::k_second, out.text.c_str());
  }

  const bool says_complete = out.text.find("download complete!") != std::string::npos;
  if (status == 0 || says_complete) {
    for (std::uint32_t a = 0; a < app::RomImage::k_size; ++a) {
      if (device.memory()[a] != image[static_cast<std::uint16_t>(a)]) {
        fail("download complete while the device's memory differs from the image", status, out.text);
      }
    }
  }
  switch (status) {
    case 0: // complete
    case 1: // Escape
    case 2: // no answer at any rate
      if (!(Hardware::of(machine) == power_on)) {
        fail("the run ended without giving the hardware back as at power-on", status, out.text);
      }
      break;
    case pc::k_machine_fault_status:
      // The PC ended a run that waits for what can never come: only
      // possible with no key left to come.
      if (escape != 0 && machine.now() < escape_at) {
        fail("the PC ended the run before the scripted Escape", status, out.text);
      }
      break;
    default:
      fail("the run ended with a status the device phase does not have", status, out.text);
  }
  return 0;
}
