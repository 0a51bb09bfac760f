// The tool's entry and the frame of its whole run: argument check, banner,
// file open, announcement, loading, then the device phase.
#pragma once

#include <cstdint>

namespace app {

// The COM port number for the whole run: 1 until argument 1 sets it, kept as
// typed (the device phase maps 13 and 14 to ports 3 and 4).
extern std::int16_t com_port;

// The tool's main program. Never returns: every path ends the process through
// pc::dos_exit with a status of app/exit_status.h. `argv` holds `argc`
// zero-terminated strings, the program name first.
[[noreturn]] void tavisro_main(int argc, char** argv);

} // namespace app
