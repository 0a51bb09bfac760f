// DOSRUN.COM: runs a DOS program the way the tests need to see it, since
// DOSBox's shell has no 2> and its ERRORLEVEL takes a ladder of IFs.
//
//   DOSRUN [/K:TICKS] [/F:KB] NAME PROGRAM [ARGUMENTS]
//
// Runs PROGRAM (a path with its extension) with the rest of the command line
// as its command tail, standard output in NAME.OUT and standard error in
// NAME.ERR, and writes NAME.RES:
//   status S type T          exit status and DOS's termination type (0 normal, 1 Ctrl-C, 3 resident)
//   before STATE
//   after STATE
// STATE holds what a serial tool must give back: the vectors of every COM
// interrupt line and of Ctrl-Break, both interrupt controllers' masks, and
// IER and MCR of every port the BIOS lists.
//
// /K:TICKS puts Escape into the BIOS keyboard buffer TICKS timer ticks after
// the program starts, as a user pressing it would. /F:KB leaves the program
// only KB kilobytes of free memory, as a PC crowded with resident programs would.
#include "dos/command_tail.h"
#include "dos/cpu.h"
#include "dos/handle_writer.h"
#include "dos/program.h"
#include "platform/runtime.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

constexpr int k_status_bad_use = 100;

constexpr std::uint8_t k_create = 0x3C;
constexpr std::uint8_t k_close = 0x3E;
constexpr std::uint8_t k_duplicate = 0x45;
constexpr std::uint8_t k_force_duplicate = 0x46;
constexpr std::uint8_t k_exec = 0x4B;
constexpr std::uint8_t k_allocate = 0x48;
constexpr std::uint8_t k_free = 0x49;
constexpr std::uint8_t k_return_code = 0x4D;
constexpr std::uint8_t k_get_vector = 0x35;
constexpr std::uint8_t k_set_vector = 0x25;

// ---- files ------------------------------------------------------------------

std::uint16_t
create_file(const char* name)
{
  pc::Regs regs;
  regs.set_ah(k_create);
  regs.dx = dos::cpu::offset_of(name);
  dos::dos_call(regs);
  if (regs.cf) {
    pc::err_printf("DOSRUN: cannot create %s\n", name);
    pc::dos_exit(k_status_bad_use);
  }
  return regs.ax;
}

void
close_file(std::uint16_t handle)
{
  pc::Regs regs;
  regs.set_ah(k_close);
  regs.bx = handle;
  dos::dos_call(regs);
}

void file_printf(std::uint16_t handle, const char* format, ...) __attribute__((format(printf, 2, 3)));

void
file_printf(std::uint16_t handle, const char* format, ...)
{
  std::va_list args;
  va_start(args, format);
  dos::print_to(handle, format, args);
  va_end(args);
}

// ---- the hardware state -----------------------------------------------------

constexpr std::uint8_t k_watched_vectors[] = { 0x0A, 0x0B, 0x0C, 0x0D, 0x72, 0x73, 0x23 };

void
write_state(std::uint16_t file, const char* moment)
{
  file_printf(file, "%s", moment);
  for (const std::uint8_t vector : k_watched_vectors) {
    const pc::FarPtr entry = pc::far(0, static_cast<std::uint16_t>(vector * 4));
    file_printf(file, " %02X=%04X:%04X", vector, pc::peekw(entry + 2), pc::peekw(entry));
  }
  file_printf(file, " imr=%02X/%02X", pc::inp(0x21), pc::inp(0xA1));
  for (std::uint16_t port = 0; port < 4; ++port) {
    const std::uint16_t base = pc::peekw(pc::far(0x40, static_cast<std::uint16_t>(2 * port)));
    if (base == 0) {
      continue;
    }
    // IER is only there while the divisor latch is not selected.
    const std::uint8_t lcr = pc::inp(static_cast<std::uint16_t>(base + 3));
    if ((lcr & 0x80) != 0) {
      file_printf(file, " COM%u ier=latch", port + 1u);
    } else {
      file_printf(file, " COM%u ier=%02X", port + 1u, pc::inp(static_cast<std::uint16_t>(base + 1)));
    }
    file_printf(file, " mcr=%02X", pc::inp(static_cast<std::uint16_t>(base + 4)));
  }
  file_printf(file, "\n");
}

// ---- Escape after some ticks ------------------------------------------------

constexpr std::uint8_t k_user_tick = 0x1C;
constexpr std::uint16_t k_escape_key = 0x011B; // scan code 01h, character 1Bh

volatile std::uint16_t g_ticks_left = 0;

// BIOS keyboard buffer: head and tail offsets at 40:1A and 40:1C, the buffer
// between the offsets at 40:80 and 40:82.
void
put_escape_in_keyboard_buffer()
{
  const pc::FarPtr head_word = pc::far(0x40, 0x1A);
  const pc::FarPtr tail_word = pc::far(0x40, 0x1C);
  const std::uint16_t start = pc::peekw(pc::far(0x40, 0x80));
  const std::uint16_t end = pc::peekw(pc::far(0x40, 0x82));
  const std::uint16_t tail = pc::peekw(tail_word);
  std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
  if (next == end) {
    next = start;
  }
  if (next == pc::peekw(head_word)) {
    return; // full
  }
  pc::pokew(pc::far(0x40, tail), k_escape_key);
  pc::pokew(tail_word, next);
}

// Entered from the BIOS timer interrupt through INT 1Ch. DOSBox's own 1Ch
// handler is a bare IRET, so there is nothing to chain to.
void
on_tick()
{
  if (g_ticks_left == 0) {
    return;
  }
  g_ticks_left = static_cast<std::uint16_t>(g_ticks_left - 1);
  if (g_ticks_left == 0) {
    put_escape_in_keyboard_buffer();
  }
}

pc::FarPtr
get_vector(std::uint8_t number)
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_get_vector << 8 | number);
  pc::int86(0x21, regs);
  return pc::far(regs.es, regs.bx);
}

void
set_vector(std::uint8_t number, pc::FarPtr handler)
{
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_set_vector << 8 | number);
  regs.ds = handler.segment;
  regs.dx = handler.offset;
  pc::int86(0x21, regs);
}

// ---- memory ---------------------------------------------------------------

// Takes all free memory but `kilobytes`; returns the block taken (0: none).
std::uint16_t
leave_free(std::uint16_t kilobytes)
{
  pc::Regs regs;
  regs.set_ah(k_allocate);
  regs.bx = 0xFFFF; // more than there can be: DOS answers with the largest block
  dos::dos_call(regs);
  const std::uint16_t largest = regs.bx;
  const auto wanted = static_cast<std::uint16_t>(kilobytes * 64u);
  if (largest <= wanted) {
    return 0;
  }
  regs = pc::Regs{};
  regs.set_ah(k_allocate);
  regs.bx = static_cast<std::uint16_t>(largest - wanted);
  dos::dos_call(regs);
  return regs.cf ? std::uint16_t{ 0 } : regs.ax;
}

void
give_back(std::uint16_t block)
{
  pc::Regs regs;
  regs.set_ah(k_free);
  regs.es = block;
  dos::dos_call(regs);
}

// ---- running the program ----------------------------------------------------

// INT 21h 4B00h's parameter block.
struct [[gnu::packed]] ExecBlock
{
  std::uint16_t environment; // 0: a copy of ours
  std::uint16_t tail_offset;
  std::uint16_t tail_segment;
  std::uint16_t fcb1_offset;
  std::uint16_t fcb1_segment;
  std::uint16_t fcb2_offset;
  std::uint16_t fcb2_segment;
};
static_assert(sizeof(ExecBlock) == 14);

char g_child_tail[128]; // length byte, text, CR
std::uint8_t g_empty_fcb[37];
ExecBlock g_exec_block;

// The rest of our own command tail after `words` words, as it stands.
void
make_child_tail(int words)
{
  const std::uint16_t psp = dos::cpu::code_segment();
  const std::uint16_t length = dos::cpu::far_read8(psp, 0x80);
  std::uint16_t at = 0;
  const auto c = [&](std::uint16_t i) {
    return static_cast<char>(dos::cpu::far_read8(psp, static_cast<std::uint16_t>(0x81 + i)));
  };
  for (int word = 0; word < words; ++word) {
    while (at < length && (c(at) == ' ' || c(at) == '\t')) {
      ++at;
    }
    while (at < length && c(at) != ' ' && c(at) != '\t' && c(at) != '\r') {
      ++at;
    }
  }
  std::uint16_t n = 0;
  while (at < length && c(at) != '\r' && n < 126) {
    g_child_tail[1 + n++] = c(at++);
  }
  g_child_tail[0] = static_cast<char>(n);
  g_child_tail[1 + n] = '\r';
}

// Runs `program`; its exit status in the low byte, DOS's termination type in the high byte.
std::uint16_t
run_program(const char* program)
{
  const std::uint16_t segment = dos::cpu::code_segment();
  g_exec_block = ExecBlock{ 0,       dos::cpu::offset_of(g_child_tail), segment, dos::cpu::offset_of(g_empty_fcb),
                            segment, dos::cpu::offset_of(g_empty_fcb),  segment };
  pc::Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_exec << 8);
  regs.dx = dos::cpu::offset_of(program);
  regs.es = segment;
  regs.bx = dos::cpu::offset_of(&g_exec_block);
  dos::dos_call(regs);
  if (regs.cf) {
    pc::err_printf("DOSRUN: cannot run %s (DOS error %u)\n", program, unsigned{ regs.ax });
    pc::dos_exit(k_status_bad_use);
  }
  regs = pc::Regs{};
  regs.set_ah(k_return_code);
  dos::dos_call(regs);
  return regs.ax;
}

// Points `handle` (1 or 2) at `file`; returns a duplicate of what it was.
std::uint16_t
redirect(std::uint16_t handle, std::uint16_t file)
{
  pc::Regs regs;
  regs.set_ah(k_duplicate);
  regs.bx = handle;
  dos::dos_call(regs);
  const std::uint16_t saved = regs.ax;
  regs = pc::Regs{};
  regs.set_ah(k_force_duplicate);
  regs.bx = file;
  regs.cx = handle;
  dos::dos_call(regs);
  return saved;
}

void
restore(std::uint16_t handle, std::uint16_t saved)
{
  pc::Regs regs;
  regs.set_ah(k_force_duplicate);
  regs.bx = saved;
  regs.cx = handle;
  dos::dos_call(regs);
  close_file(saved);
}

void
file_name(char* out, const char* name, const char* extension)
{
  std::size_t n = std::strlen(name);
  if (n > 8) {
    n = 8;
  }
  std::memcpy(out, name, n);
  std::memcpy(out + n, extension, std::strlen(extension) + 1);
}

std::uint16_t
number(const char* text)
{
  std::uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = static_cast<std::uint16_t>(value * 10 + (*text - '0'));
  }
  return value;
}

} // namespace

int
dos::program_main(int argc, char** argv)
{
  int first = 1;
  std::uint16_t escape_ticks = 0;
  std::uint16_t free_kilobytes = 0;
  for (; argc > first && argv[first][0] == '/'; ++first) {
    if (std::strncmp(argv[first], "/K:", 3) == 0) {
      escape_ticks = number(argv[first] + 3);
    } else if (std::strncmp(argv[first], "/F:", 3) == 0) {
      free_kilobytes = number(argv[first] + 3);
    }
  }
  if (argc < first + 2) {
    pc::err_printf("usage: DOSRUN [/K:TICKS] [/F:KB] NAME PROGRAM [ARGUMENTS]\n");
    return k_status_bad_use;
  }
  const char* name = argv[first];
  const char* program = argv[first + 1];
  make_child_tail(first + 1);

  char out_name[16];
  char err_name[16];
  char result_name[16];
  file_name(out_name, name, ".OUT");
  file_name(err_name, name, ".ERR");
  file_name(result_name, name, ".RES");
  const std::uint16_t result = create_file(result_name);
  write_state(result, "before");

  const std::uint16_t out = create_file(out_name);
  const std::uint16_t err = create_file(err_name);
  const std::uint16_t saved_out = redirect(1, out);
  const std::uint16_t saved_err = redirect(2, err);

  const pc::FarPtr old_tick = get_vector(k_user_tick);
  if (escape_ticks != 0) {
    g_ticks_left = escape_ticks;
    set_vector(k_user_tick, pc::far_entry(&on_tick));
  }
  const std::uint16_t hog = free_kilobytes != 0 ? leave_free(free_kilobytes) : std::uint16_t{ 0 };
  const std::uint16_t ended = run_program(program);
  if (hog != 0) {
    give_back(hog);
  }
  if (escape_ticks != 0) {
    set_vector(k_user_tick, old_tick);
  }

  restore(2, saved_err);
  restore(1, saved_out);
  close_file(err);
  close_file(out);

  file_printf(result, "status %u type %u\n", ended & 0xFFu, ended >> 8);
  write_state(result, "after");
  close_file(result);
  return 0;
}
