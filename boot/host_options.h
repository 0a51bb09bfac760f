// What the host program answers itself, before the PC starts: --help (-h),
// --version and --ports as the only argument. Every other command line goes
// to the tool as it is.
#pragma once

#include <optional>

namespace boot {

// The status when argv asks the host program a question (its answer then on
// standard output); empty when the tool is to run.
std::optional<int> answer_host_option(int argc, char** argv);

} // namespace boot
