/*
 * Gives the tool its DOS-style calls (ports, far memory, interrupts, console and text files) by
 * forwarding each one to current_machine(). Console writes and file reads first pass through
 * dos_call before they act. The only state kept here is the error of the last failed file open.
 */
#include "platform/runtime.h"

#include "pc/machine.h"
#include "pc/text_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pc {

std::uint8_t
inp(std::uint16_t port)
{
  return current_machine().in(port);
}

void
outp(std::uint16_t port, std::uint8_t value)
{
  current_machine().out(port, value);
}

std::uint8_t
peekb(FarPtr at)
{
  return current_machine().read8(at);
}

std::uint16_t
peekw(FarPtr at)
{
  return current_machine().read16(at);
}

std::uint32_t
peekw_while(FarPtr at, std::uint16_t noted, std::uint32_t most)
{
  return current_machine().read16_while(at, noted, most);
}

void
pokeb(FarPtr at, std::uint8_t value)
{
  current_machine().write8(at, value);
}

void
pokew(FarPtr at, std::uint16_t value)
{
  current_machine().write16(at, value);
}

std::uint16_t
atomic_subw(FarPtr at, std::uint16_t amount)
{
  return current_machine().atomic_sub16(at, amount);
}

void
disable()
{
  current_machine().cli();
}

void
enable()
{
  current_machine().sti();
}

void
int86(std::uint8_t n, Regs& regs)
{
  current_machine().software_interrupt(n, regs);
}

FarPtr
far_entry(void (*handler)())
{
  return current_machine().far_entry(handler);
}

void
con_putc(std::uint8_t c)
{
  Machine& m = current_machine();
  // As with every console write here, dos_call comes before the character is written.
  m.dos_call();
  m.standard_output().putc(c);
}

namespace {

void
print_to(ConsoleStream& stream, const char* format, va_list args)
{
  // Formats into a stack buffer first; output of 512 bytes or more is formatted a second time into
  // a string of the length vsnprintf reported.
  char buffer[512];
  va_list copy;
  // The first vsnprintf consumes its va_list, so it gets a copy and the second pass can still use
  // args.
  va_copy(copy, args);
  const int size = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  // A formatting error writes nothing at all.
  if (size < 0) {
    return;
  }
  if (static_cast<std::size_t>(size) < sizeof buffer) {
    stream.write(buffer, static_cast<std::size_t>(size));
    return;
  }
  std::string longer(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(longer.data(), longer.size(), format, args);
  stream.write(longer.data(), static_cast<std::size_t>(size));
}

// Set only when dos_fopen_text fails and never cleared, so last_error() reports the latest failed
// open.
int g_last_error = 0;

} // namespace

void
con_printf(const char* format, ...)
{
  Machine& m = current_machine();
  m.dos_call();
  va_list args;
  va_start(args, format);
  print_to(m.standard_output(), format, args);
  va_end(args);
}

void
err_printf(const char* format, ...)
{
  Machine& m = current_machine();
  m.dos_call();
  // Standard output is flushed first so the error message lands after text printed before it.
  m.standard_output().flush();
  va_list args;
  va_start(args, format);
  print_to(m.standard_error(), format, args);
  va_end(args);
  m.standard_error().flush();
}

DosFile*
dos_fopen_text(const char* name)
{
  int error = 0;
  TextFile* file = current_machine().open_text_file(name, error);
  if (file == nullptr) {
    g_last_error = error;
    return nullptr;
  }
  return dos_file(*file);
}

// The handle is the file itself; DosFile only names it for the tool.
DosFile*
dos_file(TextFile& file)
{
  return reinterpret_cast<DosFile*>(&file);
}

char*
dos_fgets(char* buffer, int size, DosFile* file)
{
  current_machine().dos_call();
  return reinterpret_cast<TextFile*>(file)->gets(buffer, size);
}

int
last_error()
{
  return g_last_error;
}

const char*
error_text(int error)
{
  return std::strerror(error);
}

void
dos_exit(int status)
{
  current_machine().exit(status);
}

} // namespace pc
