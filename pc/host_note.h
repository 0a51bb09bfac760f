// One line on standard error from the host's side of the PC (the PC itself,
// a link, a simulated device): a port that hung up, a file that cannot be
// written. While the transcript shares that terminal or file and has a line
// open (the progress line), the note starts on a fresh line.
#pragma once

#include <string_view>

namespace pc {

// `line` without its line end. Without a current machine it goes to the
// process's standard error as it is.
void host_note(std::string_view line);

} // namespace pc
