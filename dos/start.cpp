// From start.S to the program's main: Ctrl-Break's exit, the command line
// from the PSP into argc and argv, the static constructors, then main, and
// exit through INT 21h 4Ch.
#include "dos/break_exit.h"
#include "dos/command_tail.h"
#include "dos/cpu.h"
#include "dos/program.h"
#include "platform/runtime.h"

#include <cstdint>

extern "C"
{
  // From the linker script.
  extern void (*__init_array_start[])();
  extern void (*__init_array_end[])();
}

namespace {

constexpr std::uint16_t k_psp_environment = 0x2C;
constexpr std::uint16_t k_psp_tail_length = 0x80;
constexpr std::uint16_t k_psp_tail = 0x81;
constexpr std::uint16_t k_tail_max = 126;
constexpr std::uint16_t k_environment_max = 0x8000;
constexpr int k_argument_room = 64; // a 126-character tail holds at most 63

char g_tail[k_tail_max + 1];
char g_program_path[80];
char* g_argv[1 + k_argument_room + 1];

// The tail as typed after the program's name (the shell has taken out any
// redirection); it ends at its length or at the CR behind it.
void
copy_tail(std::uint16_t psp)
{
  std::uint16_t length = dos::cpu::far_read8(psp, k_psp_tail_length);
  if (length > k_tail_max) {
    length = k_tail_max;
  }
  std::uint16_t i = 0;
  for (; i < length; ++i) {
    const std::uint8_t c = dos::cpu::far_read8(psp, static_cast<std::uint16_t>(k_psp_tail + i));
    if (c == '\r') {
      break;
    }
    g_tail[i] = static_cast<char>(c);
  }
  g_tail[i] = '\0';
}

// DOS 3 and later put the program's path behind the environment's strings
// and a word 0001h.
void
copy_program_path(std::uint16_t psp)
{
  const std::uint16_t environment = dos::cpu::far_read16(psp, k_psp_environment);
  if (environment == 0) {
    return;
  }
  // The strings end with an empty one: two zero bytes in a row, or one at the start.
  std::uint16_t at = 1;
  if (dos::cpu::far_read8(environment, 0) != 0) {
    at = 0;
    while (at < k_environment_max && dos::cpu::far_read16(environment, at) != 0) {
      ++at;
    }
    at = static_cast<std::uint16_t>(at + 2);
  }
  if (at >= k_environment_max || dos::cpu::far_read16(environment, at) != 1) {
    return;
  }
  at = static_cast<std::uint16_t>(at + 2);
  for (std::uint16_t i = 0; i + 1u < sizeof g_program_path; ++i) {
    const std::uint8_t c = dos::cpu::far_read8(environment, static_cast<std::uint16_t>(at + i));
    if (c == 0) {
      break;
    }
    g_program_path[i] = static_cast<char>(c);
  }
}

void
run_constructors()
{
  for (void (**constructor)() = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
}

} // namespace

namespace pc {

// exit(): standard output has nothing waiting (see console.cpp); DOS closes the files.
void
dos_exit(int status)
{
  Regs regs;
  regs.ax = static_cast<std::uint16_t>(0x4C00 | (static_cast<unsigned>(status) & 0xFFu));
  dos::dos_call(regs);
  for (;;) {
  }
}

} // namespace pc

extern "C" void
dos_start()
{
  // Before anything else of the program runs: from here a break ends it as a failure.
  dos::hook_break_exit();
  const std::uint16_t psp = dos::cpu::code_segment();
  copy_tail(psp);
  copy_program_path(psp);
  g_argv[0] = g_program_path;
  const int argc = 1 + dos::split_command_tail(g_tail, g_argv + 1, k_argument_room);
  g_argv[argc] = nullptr;
  run_constructors();
  pc::dos_exit(dos::program_main(argc, g_argv));
}
