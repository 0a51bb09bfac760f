#include "app/device_phase.h"

#include "app/exit_status.h"
#include "app/program_flow.h"

#include "pc/runtime.h"

namespace app {

void
run_device_phase()
{
  pc::con_printf("\nCOM%d nicht vorhanden!", com_port);
  pc::con_printf("\nCOM%d not found!", com_port);
  pc::dos_exit(k_status_usage_port);
}

} // namespace app
