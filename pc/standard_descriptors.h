// Standard input, output and error as a program starts with them.
#pragma once

namespace pc {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// nothing opened later (a serial port, the trace) takes its number and gets
// the screen or the messages written into it. Call before opening anything.
// False when one stays closed (no /dev/null).
bool ensure_standard_descriptors();

} // namespace pc
