// Placeholder machine: memory and the C runtime only, no devices yet.
#include "pc/machine.h"

#include "pc/text_file.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace pc {

namespace {
Machine* g_current = nullptr;
}

ComPortSetup
default_com_port(int n)
{
  static constexpr std::array<ComPortSetup, 4> k_cards{ { { 0x3F8, 4 }, { 0x2F8, 3 }, { 0x3E8, 5 }, { 0x2E8, 2 } } };
  return (n >= 1 && n <= 4) ? k_cards[static_cast<std::size_t>(n - 1)] : ComPortSetup{};
}

struct Machine::Impl
{
  explicit Impl(MachineSetup s)
    : setup(std::move(s))
    , out_sink(STDOUT_FILENO, isatty(STDOUT_FILENO) != 0)
    , err_sink(STDERR_FILENO, true)
    , out(&out_default)
    , err(&err_default)
  {
  }
  MachineSetup setup;
  alignas(64) std::array<std::uint8_t, k_address_space> memory{};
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
  bool interrupt_flag = true;
  Nanos now = 0;
};

Machine::Machine(MachineSetup setup)
  : m_impl(std::make_unique<Impl>(std::move(setup)))
{
}
Machine::~Machine() = default;

void
Machine::machine_call()
{
  m_impl->now += m_impl->setup.call_cost;
}

std::uint8_t
Machine::in(std::uint16_t)
{
  machine_call();
  return 0xFF;
}

void
Machine::out(std::uint16_t, std::uint8_t)
{
  machine_call();
}

std::uint8_t
Machine::read8(FarPtr at)
{
  machine_call();
  return m_impl->memory[linear(at)];
}

std::uint16_t
Machine::read16(FarPtr at)
{
  machine_call();
  return static_cast<std::uint16_t>(m_impl->memory[linear(at)] | (m_impl->memory[linear(at + 1)] << 8));
}

void
Machine::write8(FarPtr at, std::uint8_t value)
{
  machine_call();
  m_impl->memory[linear(at)] = value;
}

void
Machine::write16(FarPtr at, std::uint16_t value)
{
  machine_call();
  m_impl->memory[linear(at)] = static_cast<std::uint8_t>(value);
  m_impl->memory[linear(at + 1)] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t
Machine::atomic_sub16(FarPtr at, std::uint16_t amount)
{
  const std::uint16_t old = read16(at);
  write16(at, static_cast<std::uint16_t>(old - amount));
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
Machine::software_interrupt(std::uint8_t, Regs&)
{
  machine_call();
}

FarPtr
Machine::far_entry(void (*)())
{
  return far(0x0700, 0);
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
  machine_call();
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
  return m_impl->now;
}

std::uint8_t*
Machine::memory()
{
  return m_impl->memory.data();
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
  m_impl->out->flush();
  m_impl->err->flush();
}

Scheduler&
Machine::scheduler()
{
  std::abort(); // no devices yet
}

void
Machine::wire(int, std::unique_ptr<Peer>)
{
}

Peer*
Machine::peer(int)
{
  return nullptr;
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
