// The C runtime's standard output and error. Each call's text goes to DOS
// before the call returns, so the console shows it at once and nothing is
// left to flush at exit.
#include "platform/runtime.h"

#include "dos/handle_writer.h"

#include <cstdarg>

namespace pc {

void
con_putc(std::uint8_t c)
{
  dos::HandleWriter writer(dos::k_standard_output);
  writer.add(static_cast<char>(c));
  writer.flush();
}

void
con_printf(const char* format, ...)
{
  std::va_list args;
  va_start(args, format);
  dos::print_to(dos::k_standard_output, format, args);
  va_end(args);
}

void
err_printf(const char* format, ...)
{
  std::va_list args;
  va_start(args, format);
  dos::print_to(dos::k_standard_error, format, args);
  va_end(args);
}

} // namespace pc
