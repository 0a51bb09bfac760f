#include "app/program_flow.h"

#include "app/decimal_value.h"
#include "app/device_phase.h"
#include "app/exit_status.h"
#include "app/hex_loader.h"
#include "app/target_connection.h"

#include "console/delay.h"
#include "console/screen.h"

#include "platform/runtime.h"

namespace app {

namespace {
constexpr char k_default_file_name[] = "kt9_2k.hex";
}

void
tavisro_main(int argc, char** argv)
{
  const int arguments = argc - 1;
  // Before anything else: a wrong call leaves the screen untouched.
  if (arguments > 2) {
    pc::con_printf("Usage/Aufruf: Tavisro COMx [Filename]");
    pc::dos_exit(k_status_usage_port);
  }

  // Screen set-up and clearing with the normal attribute.
  console::scr_init();
  console::scr_clear(console::screen_attributes()[console::k_attribute_normal]);
  // The run's first delay calibrates the delay unit for every later pause.
  console::delay_ms(1);

  pc::con_printf("Tavisro Version 1.1\n\n");

  if (arguments >= 1) {
    com_port = decimal_value(argv[1]);
  }
  const char* file_name = arguments == 2 ? argv[2] : k_default_file_name;

  pc::DosFile* input_file = pc::dos_fopen_text(file_name);
  if (input_file == nullptr) {
    pc::err_printf("%s: %s\n", file_name, pc::error_text(pc::last_error()));
    pc::dos_exit(k_status_file);
  }

  // "\x81" is the code page 437 "u" with diaeresis.
  pc::con_printf("File %s \x81"
                 "ber COM%d senden\n",
                 file_name, com_port);
  pc::con_printf("downloading file %s on COM%d\n\n", file_name, com_port);

  hex_load(input_file);
  run_device_phase();
}

} // namespace app
