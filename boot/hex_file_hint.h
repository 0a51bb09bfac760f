// The host program's word on a HEX file the tool refused (status 3): the
// tool takes data records with 16-bit addresses only, and the common tools
// write extended and start address records by default. The tool's own
// message stays as it is; this looks at the same file once more, after the
// run, and says how to write one the tool takes.
#pragma once

#include <string>

namespace boot {

// One line starting "hint: " when `path` holds an extended or start address
// record (type 02, 03, 04 or 05) before its end (or a Ctrl-Z, where DOS ends
// a text file); empty otherwise, and when it cannot be read.
std::string hex_file_hint(const std::string& path);

} // namespace boot
