#include "app/device_phase.h"

#include "app/block_transfer.h"
#include "app/target_connection.h"

namespace app {

void
run_device_phase()
{
  connect_target();
  transfer_image();
}

} // namespace app
