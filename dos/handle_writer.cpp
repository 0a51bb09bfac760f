#include "dos/handle_writer.h"

#include "dos/cpu.h"
#include "dos/program.h"

namespace dos {

namespace {
constexpr std::uint8_t k_write = 0x40;
}

HandleWriter::HandleWriter(std::uint16_t handle)
  : FormatSink{ [](FormatSink& self, char c) { static_cast<HandleWriter&>(self).add(c); } }
  , m_handle(handle)
{
}

void
HandleWriter::add(char c)
{
  if (c == '\n') {
    add_byte('\r');
  }
  add_byte(c);
}

void
HandleWriter::add_byte(char c)
{
  if (m_filled == sizeof m_buffer) {
    flush();
  }
  m_buffer[m_filled++] = c;
}

void
HandleWriter::flush()
{
  if (m_filled == 0) {
    return;
  }
  pc::Regs regs;
  regs.set_ah(k_write);
  regs.bx = m_handle;
  regs.cx = m_filled;
  regs.dx = cpu::offset_of(m_buffer);
  dos_call(regs);
  m_filled = 0;
}

void
print_to(std::uint16_t handle, const char* format, std::va_list args)
{
  // On the caller's stack: a Ctrl-Break handler may print while a print is under way.
  HandleWriter writer(handle);
  vformat(writer, format, args);
  writer.flush();
}

} // namespace dos
