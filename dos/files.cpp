// The C runtime's text files: fopen(name, "r") and fgets() in DOS text mode,
// errno and strerror(). Files are never closed by the program; DOS closes
// them at exit.
#include "platform/runtime.h"

#include "dos/cpu.h"
#include "dos/dos_errors.h"
#include "dos/program.h"
#include "platform/text_reader.h"

#include <cstdint>

namespace pc {

struct DosFile
{
  std::uint16_t handle = 0;
  dos::TextReader reader{ nullptr, nullptr };
};
} // namespace pc

namespace {

constexpr std::uint8_t k_open = 0x3D;
constexpr std::uint8_t k_read_only = 0x00;
constexpr std::uint8_t k_read = 0x3F;
// As many as a C runtime's FOPEN_MAX leaves a program besides its standard streams.
constexpr int k_file_room = 4;

pc::DosFile g_files[k_file_room];
int g_files_open = 0;
int g_last_error = 0;

int
read_handle(void* context, std::uint8_t* buffer, int size)
{
  pc::Regs regs;
  regs.set_ah(k_read);
  regs.bx = *static_cast<const std::uint16_t*>(context);
  regs.cx = static_cast<std::uint16_t>(size);
  regs.dx = dos::cpu::offset_of(buffer);
  dos::dos_call(regs);
  if (regs.cf) {
    g_last_error = dos::errno_for_dos_error(regs.ax);
    return -1;
  }
  return regs.ax;
}

} // namespace

namespace pc {

DosFile*
dos_fopen_text(const char* name)
{
  if (g_files_open == k_file_room) {
    g_last_error = dos::k_emfile;
    return nullptr;
  }
  Regs regs;
  regs.ax = static_cast<std::uint16_t>(k_open << 8 | k_read_only);
  regs.dx = dos::cpu::offset_of(name);
  dos::dos_call(regs);
  if (regs.cf) {
    g_last_error = dos::errno_for_dos_error(regs.ax);
    return nullptr;
  }
  DosFile& file = g_files[g_files_open++];
  file.handle = regs.ax;
  file.reader = dos::TextReader(&read_handle, &file.handle);
  return &file;
}

char*
dos_fgets(char* buffer, int size, DosFile* file)
{
  return file->reader.gets(buffer, size);
}

int
last_error()
{
  return g_last_error;
}

const char*
error_text(int error)
{
  return dos::error_text(error);
}

} // namespace pc
