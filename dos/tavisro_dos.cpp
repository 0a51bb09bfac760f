// TAVISRO.COM: what the PC must have before the tool can run (a coprocessor,
// 64 KB for RomImage), then the tool itself. Like the host's set-up, a PC
// that cannot run the tool ends with status 125 before the tool starts.
#include "app/program_flow.h"
#include "dos/coprocessor.h"
#include "dos/program.h"
#include "dos/tavisro_memory.h"
#include "platform/runtime.h"

namespace {

constexpr int k_status_no_pc = 125;
constexpr std::uint8_t k_allocate = 0x48;

} // namespace

int
dos::program_main(int argc, char** argv)
{
  if (!coprocessor_present()) {
    pc::err_printf("tavisro: this PC has no math coprocessor (387 or later), which the progress line needs\n");
    return k_status_no_pc;
  }
  use_double_precision();

  pc::Regs regs;
  regs.set_ah(k_allocate);
  regs.bx = k_image_paragraphs;
  dos_call(regs);
  if (regs.cf) {
    pc::err_printf("tavisro: not enough memory: the HEX image needs 64 KB besides the program\n");
    return k_status_no_pc;
  }
  set_image_segment(regs.ax);

  app::tavisro_main(argc, argv);
}
