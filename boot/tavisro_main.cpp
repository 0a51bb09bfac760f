// The tavisro executable: builds the PC, makes it current and starts the tool.
#include "app/program_flow.h"

#include "pc/machine.h"

int
main(int argc, char** argv)
{
  // Default set-up for now: no COM port fitted.
  pc::Machine machine{ pc::MachineSetup{} };
  const pc::CurrentMachine current{ machine };
  app::tavisro_main(argc, argv);
}
