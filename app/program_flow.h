// The tool's entry and the frame of its whole run: argument check, banner,
// file open, announcement, loading, then the device phase.
#pragma once

namespace app {

// The tool's main program. Never returns: every path ends the process through
// pc::dos_exit with a status of app/exit_status.h. `argv` holds `argc`
// zero-terminated strings, the program name first.
[[noreturn]] void tavisro_main(int argc, char** argv);

} // namespace app
